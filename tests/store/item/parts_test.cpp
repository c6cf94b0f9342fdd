// The flat card parts: sound, attribution, caption and speech.
#include <gtest/gtest.h>

#include "check.hpp"

namespace qb {
namespace {

using testing::Case;
using testing::RouteCase;

// Each field has a default, so {} and [] both give a complete sound. The array form fills the
// fields in output order and may stop early: ["a.mp3"] sets the file and leaves the other five at
// their defaults.
TEST(SoundRead, Cases) {
  // The output spells out each field even at its default, with an unset endMs as null.
  const std::string kDefault = R"({"file":"","volume":0.8,"gainDb":0.0,"startMs":0,"endMs":null,"durationMs":0})";
  // Of these fields only endMs takes null. startMs takes whole-number literals from 0 to
  // 4294967295: 1500.0 is refused for its form, -1 and 4294967296 for their range. volume and
  // gainDb also take integers, and -3 is written back as -3.0. The two times are not compared, so
  // a start of 5000 with an end of 1000 reads as given.
  const Case cases[] = {
      {"{}", kDefault},
      {"[]", kDefault},
      {R"(["a.mp3"])", R"({"file":"a.mp3","volume":0.8,"gainDb":0.0,"startMs":0,"endMs":null,"durationMs":0})"},
      {R"(["a.mp3",0.5,-3,100,null,2000])",
       R"({"file":"a.mp3","volume":0.5,"gainDb":-3.0,"startMs":100,"endMs":null,"durationMs":2000})"},
      {R"({"file":"a.mp3","durationMs":1234})",
       R"({"file":"a.mp3","volume":0.8,"gainDb":0.0,"startMs":0,"endMs":null,"durationMs":1234})"},
      {R"({"volume":1,"gainDb":-6.5,"startMs":4294967295,"endMs":1000})",
       R"({"file":"","volume":1.0,"gainDb":-6.5,"startMs":4294967295,"endMs":1000,"durationMs":0})"},
      // Keys no field reads (a newer version's) are kept and written back after the fields.
      {R"({"startMs":5000,"endMs":1000,"url":"http://x","Volume":0.1})",
       R"({"file":"","volume":0.8,"gainDb":0.0,"startMs":5000,"endMs":1000,"durationMs":0,"Volume":0.1,"url":"http://x"})"},
      {R"({"endMs":null})", kDefault},
      {R"({"file":null})", "error: invalid type: null, expected a string"},
      {R"({"file":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"volume":null})", "error: invalid type: null, expected f32"},
      {R"({"gainDb":null})", "error: invalid type: null, expected f32"},
      {R"({"startMs":null})", "error: invalid type: null, expected u32"},
      {R"({"durationMs":null})", "error: invalid type: null, expected u32"},
      {R"({"startMs":1500.0})", "error: invalid type: floating point `1500.0`, expected u32"},
      {R"({"endMs":1e3})", "error: invalid type: floating point `1000.0`, expected u32"},
      {R"({"startMs":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"startMs":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {"null", "error: invalid type: null, expected struct SoundSpec"},
  };
  for (const Case& c : cases) testing::expect_reads<SoundSpec>(c);
  // The text route refuses a repeated key even when both values are alike. With seven elements the
  // value route reports the length 7, while the text route has read its six fields and meets the 7
  // at column 20, where the bracket should close.
  const RouteCase routes[] = {
      {R"({"volume":0.5,"volume":0.5})",
       R"({"file":"","volume":0.5,"gainDb":0.0,"startMs":0,"endMs":null,"durationMs":0})",
       "error: duplicate field `volume`"},
      {R"(["",0.8,0,0,null,0,7])", "error: invalid length 7, expected fewer elements in array",
       "error: trailing characters at line 1 column 20"},
  };
  for (const RouteCase& c : routes) testing::expect_routes<SoundSpec>(c);
  // Six elements fill the fields, but a comma right before the closing bracket has a message of
  // its own, apart from the one for a seventh element. Only the start is compared, which leaves
  // the column open.
  EXPECT_TRUE(testing::via_text<SoundSpec>(R"(["",0.8,0,0,null,0,])").starts_with("error: trailing comma at line 1 "));
}

TEST(ChromaKeyRead, Cases) {
  // The two numbers are f32 and are written in short form: 0.4 must not come out as
  // 0.4000000059604645, which is what the same float gives when widened to a double.
  const std::string kDefault = R"({"color":"auto","similarity":0.4,"smoothness":0.08})";
  // The reader checks types, not sense: an empty color, "green", "00FF00" without the hash and a
  // similarity of 2 all come back as given. Keys match by exact case, so "Color" is an unlisted
  // key that is kept at the end, while color itself stays "auto".
  const Case cases[] = {
      {"{}", kDefault},
      {"[]", kDefault},
      {R"({"Color":"#00ff00"})", R"({"color":"auto","similarity":0.4,"smoothness":0.08,"Color":"#00ff00"})"},
      {R"(["#00ff00"])", R"({"color":"#00ff00","similarity":0.4,"smoothness":0.08})"},
      {R"(["00FF00",0.5,0.1])", R"({"color":"00FF00","similarity":0.5,"smoothness":0.1})"},
      {R"({"color":"","similarity":2,"smoothness":0})", R"({"color":"","similarity":2.0,"smoothness":0.0})"},
      {R"({"color":"green","similarity":1})", R"({"color":"green","similarity":1.0,"smoothness":0.08})"},
      {R"({"color":null})", "error: invalid type: null, expected a string"},
      {R"({"similarity":null})", "error: invalid type: null, expected f32"},
      {R"({"smoothness":null})", "error: invalid type: null, expected f32"},
      {R"({"color":5})", "error: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) testing::expect_reads<ChromaKey>(c);
  // The parsed value has already lost the first color, so "b" stands there without an error.
  const RouteCase routes[] = {
      {R"({"color":"a","color":"b"})", R"({"color":"b","similarity":0.4,"smoothness":0.08})",
       "error: duplicate field `color`"},
      {R"(["auto",0.4,0.08,1])", "error: invalid length 4, expected fewer elements in array",
       "error: trailing characters"},
  };
  for (const RouteCase& c : routes) testing::expect_routes<ChromaKey>(c);
}

TEST(LicenseRead, Cases) {
  // All four fields are free text that defaults to empty, and an uncommon license word such as
  // "WTFPL" passes unchanged. Null does not stand for empty: a field without a value has to be
  // left out or given as "". Three array elements set source, author and license, and url stays
  // empty.
  const Case cases[] = {
      {"{}", R"({"source":"","author":"","license":"","url":""})"},
      {"[]", R"({"source":"","author":"","license":"","url":""})"},
      {R"({"License":"CC0"})", R"({"source":"","author":"","license":"","url":"","License":"CC0"})"},
      {R"(["freesound","Ann","CC0"])", R"({"source":"freesound","author":"Ann","license":"CC0","url":""})"},
      {R"({"url":"u","license":"WTFPL","source":"pack"})",
       R"({"source":"pack","author":"","license":"WTFPL","url":"u"})"},
      {R"({"license":null})", "error: invalid type: null, expected a string"},
      {R"({"url":5})", "error: invalid type: integer `5`, expected a string"},
      {"7", "error: invalid type: integer `7`, expected struct LicenseInfo"},
  };
  for (const Case& c : cases) testing::expect_reads<LicenseInfo>(c);
  // The fifth element is one more than there are fields. The value route names the whole length,
  // and the text route complains where the extra element starts.
  const RouteCase routes[] = {
      {R"({"source":"a","source":"b"})", R"({"source":"b","author":"","license":"","url":""})",
       "error: duplicate field `source`"},
      {R"(["a","b","c","d","e"])", "error: invalid length 5, expected fewer elements in array",
       "error: trailing characters"},
  };
  for (const RouteCase& c : routes) testing::expect_routes<LicenseInfo>(c);
}

TEST(CaptionRead, Cases) {
  // "{user}" is plain text at this stage, and reading or writing does not fill it in. The two
  // defaults work apart: giving only a style keeps the "{user}" template, and giving only a
  // template keeps the "caption" style. Style words are not checked against a list.
  const Case cases[] = {
      {"{}", R"({"template":"{user}","style":"caption"})"},
      {"[]", R"({"template":"{user}","style":"caption"})"},
      {R"({"style":"impact"})", R"({"template":"{user}","style":"impact"})"},
      {R"({"template":"hi {user}"})", R"({"template":"hi {user}","style":"caption"})"},
      {R"({"Template":"x","style":"neon"})", R"({"template":"{user}","style":"neon","Template":"x"})"},
      {R"(["hello"])", R"({"template":"hello","style":"caption"})"},
      {R"({"template":null})", "error: invalid type: null, expected a string"},
      {R"({"style":3})", "error: invalid type: integer `3`, expected a string"},
      {"false", "error: invalid type: boolean `false`, expected struct TextSpec"},
  };
  for (const Case& c : cases) testing::expect_reads<TextSpec>(c);
  // The first input leaves out the template, so the value route shows the later style "b" next to
  // the default template.
  const RouteCase routes[] = {
      {R"({"style":"a","style":"b"})", R"({"template":"{user}","style":"b"})", "error: duplicate field `style`"},
      {R"(["a","b","c"])", "error: invalid length 3, expected fewer elements in array", "error: trailing characters"},
  };
  for (const RouteCase& c : routes) testing::expect_routes<TextSpec>(c);
}

TEST(SpeechRead, Cases) {
  // The volume default is 1.0 here, not the 0.8 of a sound. Values are kept as they come: a voice
  // of two spaces is not trimmed, and a volume of -3 is not clamped. No type is converted either,
  // so the string "1" is no volume. Several unlisted keys may stand together, as "Voice" and
  // "pitch" do, and they follow the fields.
  const Case cases[] = {
      {"{}", R"({"template":"{message}","voice":"","volume":1.0})"},
      {"[]", R"({"template":"{message}","voice":"","volume":1.0})"},
      {R"(["hi"])", R"({"template":"hi","voice":"","volume":1.0})"},
      {R"(["hi","Anna",0.5])", R"({"template":"hi","voice":"Anna","volume":0.5})"},
      {R"({"Voice":"Anna","pitch":2})", R"({"template":"{message}","voice":"","volume":1.0,"Voice":"Anna","pitch":2})"},
      {R"({"voice":"  ","volume":1})", R"({"template":"{message}","voice":"  ","volume":1.0})"},
      {R"({"volume":-3})", R"({"template":"{message}","voice":"","volume":-3.0})"},
      {R"({"volume":0.8})", R"({"template":"{message}","voice":"","volume":0.8})"},
      {R"({"template":null})", "error: invalid type: null, expected a string"},
      {R"({"voice":null})", "error: invalid type: null, expected a string"},
      {R"({"volume":null})", "error: invalid type: null, expected f32"},
      {R"({"volume":"1"})", "error: invalid type: string \"1\", expected f32"},
      {R"("hi")", "error: invalid type: string \"hi\", expected struct TtsSpec"},
  };
  for (const Case& c : cases) testing::expect_reads<TtsSpec>(c);
  // The later volume, the integer 2, wins on the value route and is written as 2.0. Three elements
  // would fill the array form, so the fourth is the one refused.
  const RouteCase routes[] = {
      {R"({"volume":1,"volume":2})", R"({"template":"{message}","voice":"","volume":2.0})",
       "error: duplicate field `volume`"},
      {R"(["a","b",1,2])", "error: invalid length 4, expected fewer elements in array", "error: trailing characters"},
  };
  for (const RouteCase& c : routes) testing::expect_routes<TtsSpec>(c);
}

}  // namespace
}  // namespace qb
