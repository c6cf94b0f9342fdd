// The writers: number texts at each width, string escapes, compact and pretty layout.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "json/json.hpp"

namespace qb::json {
namespace {

// Checks the JSON writers from single numbers and strings up to whole documents. The append
// functions add to a string the caller owns, while whole values go through a compact or a pretty
// layout. Results are compared byte for byte, so a change in digits or indentation fails here. The
// last test parses written text again and compares the values.
TEST(Write, FloatsAreShortestAtTheirOwnWidth) {
  struct F32 {
    float v;
    const char* text;
  };
  // Plain digits still hold at 1e-6 and 1e12, while 1e-7 and 2.5e13 take an exponent. Infinity and
  // NaN have no JSON form and become null.
  const F32 f32s[] = {
      {0.8f, "0.8"},
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {20.0f, "20.0"},
      {0.05f, "0.05"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {2.5e13f, "2.5e+13"},
      {1e12f, "1000000000000.0"},
      {FLT_MAX, "3.4028235e+38"},
      {-1.5f, "-1.5"},
      {0.1f, "0.1"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::nanf(""), "null"},
  };
  for (const auto& c : f32s) {
    std::string out;
    append_f32(out, c.v);
    EXPECT_EQ(out, c.text) << c.v;
  }
  struct F64 {
    double v;
    const char* text;
  };
  // 0.8f widened to double is no longer the nearest value to 0.8, so its shortest text is longer
  // than append_f32 gives.
  const F64 f64s[] = {
      {5.0, "5.0"},
      {0.1, "0.1"},
      {1e20, "1e+20"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.8f, "0.800000011920929"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : f64s) {
    std::string out;
    append_f64(out, c.v);
    EXPECT_EQ(out, c.text) << c.v;
  }
}

TEST(Write, StringsEscapeOnlyWhatJsonNeeds) {
  std::string out;
  append_string(out, "q\"b\\\b\f\n\r\t\x01\x1f/\xF0\x9F\x94\x94\x7f");
  EXPECT_EQ(out, "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\xF0\x9F\x94\x94\x7f\"");
}

TEST(Write, CompactAndPrettyLayouts) {
  auto v = parse(R"({"a":[],"b":{}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact(*v), R"({"a":[],"b":{}})");
  EXPECT_EQ(to_pretty(*v), "{\n  \"a\": [],\n  \"b\": {}\n}");

  auto nested = parse(R"([{"x":[1,{"y":null}]},true,"s",-3,2.5])");
  ASSERT_TRUE(nested);
  EXPECT_EQ(to_pretty(*nested),
            "[\n"
            "  {\n"
            "    \"x\": [\n"
            "      1,\n"
            "      {\n"
            "        \"y\": null\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  true,\n"
            "  \"s\",\n"
            "  -3,\n"
            "  2.5\n"
            "]");
  EXPECT_EQ(to_compact(*nested), R"([{"x":[1,{"y":null}]},true,"s",-3,2.5])");
  EXPECT_EQ(to_pretty(Value::array()), "[]");
}

TEST(Write, PrettyWriterStartsAtAGivenDepth) {
  std::string out = "[\n  ";
  // The caller has already written one indent, so depth 1 puts the key at four spaces and the
  // closing brace at two.
  auto w = TextWriter::pretty(out, "  ", 1);
  w.begin_object();
  w.key("id");
  w.string("a");
  w.end_object();
  out += "\n]";
  EXPECT_EQ(out, "[\n  {\n    \"id\": \"a\"\n  }\n]");
}

TEST(Write, WrittenTextParsesBackToTheSameValue) {
  const char* text = R"({"a":[1,-2,0.5,1e+300,"\u0000\n\"",{"":null}],"b":false})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(parse(to_compact(*v)).value(), *v);
  EXPECT_EQ(parse(to_pretty(*v)).value(), *v);
}

}  // namespace
}  // namespace qb::json
