/*
 * Pins how a card's visual is read from JSON and what it looks like when written back. Most
 * expectations are built from one constant, the written form of a visual with nothing set, so a
 * changed default is corrected there and in the few cases that spell the text out. The tables
 * cover accepted input, refused input and input on which the reading routes disagree. A last test
 * checks that numbers too large for a float still survive writing and reading.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "check.hpp"

namespace qb {
namespace {

using testing::Case;
using testing::RouteCase;

// The written form of an empty visual. x and y are absent rather than null, unlike durationMs and
// chromaKey, and the order of the keys counts because whole texts are compared.
const std::string kDefaultVisual =
    R"({"source":{"type":"preset","preset":"confetti","param":null},"animation":"pop","position":"random",)"
    R"("scale":0.4,"durationMs":null,"chromaKey":null})";

// The default visual with its source replaced.
std::string with_source(std::string_view source) {
  // The copy keeps the shared constant intact. The searched text has to match the constant letter
  // for letter: if it were not found, replace would get npos and throw std::out_of_range.
  std::string out(kDefaultVisual);
  const std::string from = R"({"type":"preset","preset":"confetti","param":null})";
  return out.replace(out.find(from), from.size(), source);
}

// An empty object and an empty array both give the defaults. The animation and position names are
// taken as they come, so "Pop" and "somewhere" are kept.
TEST(VisualRead, DefaultsAndKeys) {
  // Absent and zero differ: a null x vanishes from the output, while 0 is written as 0.0. In the
  // same way a null chromaKey stays null, but {} switches it on with its own defaults. The
  // visual's array may stop early, as the one ending in "fade" does, and the rest is filled in.
  // The unknown member goes last, so that case cuts the constant's closing brace and appends the
  // member with a new one.
  const Case cases[] = {
      {"{}", kDefaultVisual},
      {"[]", kDefaultVisual},
      {R"({"source":{"preset":"hearts","type":"preset"}})",
       with_source(R"({"type":"preset","preset":"hearts","param":null})")},
      {R"({"source":["preset","hearts",null]})", with_source(R"({"type":"preset","preset":"hearts","param":null})")},
      {R"({"source":{"type":"preset","preset":"emojiRain","param":"🎉"}})",
       with_source(R"({"type":"preset","preset":"emojiRain","param":"🎉"})")},
      {R"({"source":{"kind":"video","type":"file","file":"a.webm"}})",
       with_source(R"({"type":"file","file":"a.webm","kind":"video"})")},
      {R"({"source":{"type":"url","url":"https://x/y.gif","kind":{"image":null}}})",
       with_source(R"({"type":"url","url":"https://x/y.gif","kind":"image"})")},
      {R"({"source":{"type":"url","url":"u","kind":{"video":{}}}})",
       with_source(R"({"type":"url","url":"u","kind":"video"})")},
      {R"({"animation":"Pop","position":"somewhere","scale":2,"durationMs":1500})",
       R"({"source":{"type":"preset","preset":"confetti","param":null},"animation":"Pop","position":"somewhere",)"
       R"("scale":2.0,"durationMs":1500,"chromaKey":null})"},
      {R"({"x":null,"y":null,"durationMs":null,"chromaKey":null,"source":{"type":"preset","preset":"confetti","param":null}})",
       kDefaultVisual},
      {R"({"x":0})",
       R"({"source":{"type":"preset","preset":"confetti","param":null},"animation":"pop","position":"random",)"
       R"("x":0.0,"scale":0.4,"durationMs":null,"chromaKey":null})"},
      {R"({"y":0.45,"position":"custom"})",
       R"({"source":{"type":"preset","preset":"confetti","param":null},"animation":"pop","position":"custom",)"
       R"("y":0.45,"scale":0.4,"durationMs":null,"chromaKey":null})"},
      {R"({"durationMs":4294967295,"chromaKey":{}})",
       R"({"source":{"type":"preset","preset":"confetti","param":null},"animation":"pop","position":"random",)"
       R"("scale":0.4,"durationMs":4294967295,"chromaKey":{"color":"auto","similarity":0.4,"smoothness":0.08}})"},
      {R"({"scale":0.4,"unknown":{"deep":[1,2]}})",
       kDefaultVisual.substr(0, kDefaultVisual.size() - 1) + R"(,"unknown":{"deep":[1,2]}})"},
      {R"([{"type":"preset","preset":"confetti","param":null},"fade"])",
       R"({"source":{"type":"preset","preset":"confetti","param":null},"animation":"fade","position":"random",)"
       R"("scale":0.4,"durationMs":null,"chromaKey":null})"},
  };
  for (const Case& c : cases) testing::expect_reads<VisualSpec>(c);
}

// Null is refused for scale, animation, position and source, although leaving them out is fine;
// only the optional fields take null as nothing. Inside a source there is no such leniency in the
// array form: a preset's param may be missing from an object but must be present in an array.
TEST(VisualRead, RejectedValues) {
  // A source array counts its elements after the type and allows just the two fields, so
  // ["url","a","image",1] has length 3 and fails. The kind follows the same rule as a trigger's
  // role: a string, or a map with exactly one key. When file and kind are both missing, the error
  // names file, the earlier field.
  const Case cases[] = {
      {R"({"source":{"type":"file","file":"a.png"}})", "error: missing field `kind`"},
      {R"({"source":{"type":"file"}})", "error: missing field `file`"},
      {R"({"source":{"type":"url","kind":"image"}})", "error: missing field `url`"},
      {R"({"source":{"type":"preset"}})", "error: missing field `preset`"},
      {R"({"source":{}})", "error: missing field `type`"},
      {R"({"source":{"file":"a.png","kind":"image"}})", "error: missing field `type`"},
      {R"({"source":["preset","hearts"]})",
       "error: invalid length 1, expected struct variant VisualSource::Preset with 2 elements"},
      {R"({"source":["file","a.png"]})",
       "error: invalid length 1, expected struct variant VisualSource::File with 2 elements"},
      {R"({"source":["url"]})", "error: invalid length 0, expected struct variant VisualSource::Url with 2 elements"},
      {R"({"source":["url","a","image",1]})", "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"source":{"type":"File","file":"a","kind":"image"}})",
       "error: unknown variant `File`, expected one of `file`, `preset`, `url`"},
      {R"({"source":{"type":"file","file":"a","kind":"gif"}})",
       "error: unknown variant `gif`, expected `image` or `video`"},
      {R"({"source":{"type":"file","file":"a","kind":"Image"}})",
       "error: unknown variant `Image`, expected `image` or `video`"},
      {R"({"source":{"type":"file","file":"a","kind":{}}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"source":{"type":"file","file":"a","kind":{"image":null,"video":null}}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"source":{"type":"file","file":"a","kind":null}})", "error: invalid type: null, expected string or map"},
      {R"({"source":{"type":"file","file":"a","kind":1}})", "error: invalid type: integer `1`, expected string or map"},
      {R"({"source":{"type":"file","file":"a","kind":["image"]}})",
       "error: invalid type: sequence, expected string or map"},
      {R"({"source":{"type":2}})", "error: invalid type: integer `2`, expected variant identifier"},
      {R"({"source":null})", "error: invalid type: null, expected internally tagged enum VisualSource"},
      {R"({"source":"confetti"})",
       "error: invalid type: string \"confetti\", expected internally tagged enum VisualSource"},
      {R"({"scale":null})", "error: invalid type: null, expected f32"},
      {R"({"scale":"big"})", "error: invalid type: string \"big\", expected f32"},
      {R"({"animation":null})", "error: invalid type: null, expected a string"},
      {R"({"position":null})", "error: invalid type: null, expected a string"},
      {R"({"x":"0.5"})", "error: invalid type: string \"0.5\", expected f32"},
      {R"({"durationMs":1500.0})", "error: invalid type: floating point `1500.0`, expected u32"},
      {R"({"durationMs":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"durationMs":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"chromaKey":"auto"})", "error: invalid type: string \"auto\", expected struct ChromaKey"},
      {"null", "error: invalid type: null, expected struct VisualSpec"},
  };
  for (const Case& c : cases) testing::expect_reads<VisualSpec>(c);
}

// For a repeated key, one route keeps the last value and the other reports the duplicate. Column
// 13 is the colon after the second "x"; a repeated key inside the source is reported without a
// position.
TEST(VisualRead, RoutesDiffer) {
  // The array example has nine elements for eight fields. One route knows the full length and
  // names it, the other finds something left where the array should end and calls it trailing
  // characters.
  const RouteCase cases[] = {
      {R"({"x":0.1,"x":0.2})",
       R"({"source":{"type":"preset","preset":"confetti","param":null},"animation":"pop","position":"random",)"
       R"("x":0.2,"scale":0.4,"durationMs":null,"chromaKey":null})",
       "error: duplicate field `x` at line 1 column 13"},
      {R"({"source":{"type":"preset","preset":"a","param":"b","param":"c"}})",
       with_source(R"({"type":"preset","preset":"a","param":"c"})"), "error: duplicate field `param`"},
      {R"([{"type":"preset","preset":"confetti","param":null},"pop","random",null,null,0.4,null,null,1])",
       "error: invalid length 9, expected fewer elements in array", "error: trailing characters"},
  };
  for (const RouteCase& c : cases) testing::expect_routes<VisualSpec>(c);
}

TEST(VisualRead, OutOfRangeFloatsStayWritable) {
  // Kept as an infinity, the number would be written as null and refused on the next start,
  // taking the whole library with it; it saturates to the largest finite f32 instead.
  const std::string_view in = R"({"scale":1e39,"x":-1e300,"chromaKey":{"similarity":1e39}})";
  // Both 1e39 and -1e300 fit a double, so parsing succeeds and the overflow arises only when they
  // are narrowed to a float, whose largest value is about 3.4e38.
  auto visual = json::read_value<VisualSpec>(*json::parse(in));
  ASSERT_TRUE(visual) << visual.error().text();
  EXPECT_EQ(visual->scale, FLT_MAX);
  // The sign is kept: a large negative number stops at the lowest finite float, not at the
  // highest.
  EXPECT_EQ(visual->x, -FLT_MAX);
  EXPECT_EQ(visual->chroma_key->similarity, FLT_MAX);
  // The limits must also survive as text. If FLT_MAX were printed with too few digits, it could
  // come back as a neighbouring number and the comparison below would fail.
  const std::string written = json::write_compact(*visual);
  auto again = json::read_text<VisualSpec>(written);
  ASSERT_TRUE(again) << written;
  EXPECT_EQ(*again, *visual);
}

}  // namespace
}  // namespace qb
