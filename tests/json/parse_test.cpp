// The value parser: number classes, object order, syntax errors with positions, depth.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/json.hpp"

namespace qb::json {
namespace {

// Integers without a sign are u64 and negative ones i64; a fraction, an exponent or a value
// outside those ranges makes the number f64.
TEST(Parse, NumbersKeepTheirClass) {
  struct Case {
    const char* text;
    Kind kind;
  };
  // The pairs sit on each side of a limit: 18446744073709551615 is the largest u64, and one more
  // becomes f64 instead of an error.
  const Case cases[] = {
      {"0", Kind::u64},
      {"18446744073709551615", Kind::u64},
      {"18446744073709551616", Kind::f64},
      {"-1", Kind::i64},
      {"-9223372036854775808", Kind::i64},
      {"-9223372036854775809", Kind::f64},
      {"-0", Kind::f64},
      {"1.0", Kind::f64},
      {"1e2", Kind::f64},
      {"1E-400", Kind::f64},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  // The limits must come back exactly, which a detour through a double would not give.
  EXPECT_EQ(parse("18446744073709551615")->as_u64(), UINT64_MAX);
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
  // An integer has no negative zero, so -0 is kept as f64 to hold its sign.
  EXPECT_TRUE(std::signbit(parse("-0")->as_f64()));
  EXPECT_EQ(parse("1e2")->as_f64(), 100.0);
  // A number too small for a double becomes 0, while one too large, such as 1e400, is an error in
  // the table further down.
  EXPECT_EQ(parse("1E-400")->as_f64(), 0.0);
  EXPECT_EQ(parse("0.1")->as_f64(), 0.1);
}

// Keys are sorted by their bytes: Z is 0x5A, a is 0x61 and the accented letter starts with 0xC3,
// so it comes last.
TEST(Parse, ObjectsAreByteOrderedAndTheLastDuplicateWins) {
  auto v = parse(R"({"b":1,"a":2,"b":3,"\u00e9":0,"Z":4})");
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (const auto& [k, e] : v->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "b", "\xC3\xA9"}));
  // The key b occurs twice, with 1 and then 3; one entry remains and holds 3.
  EXPECT_EQ(v->find("b")->as_u64(), 3u);
  EXPECT_EQ(to_compact(*v), "{\"Z\":4,\"a\":2,\"b\":3,\"\xC3\xA9\":0}");
}

TEST(Parse, StringEscapesAndUtf8) {
  auto v = parse(R"("a\"\\\/\b\f\n\r\t\u0041\ud83d\udd14")");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\tA\xF0\x9F\x94\x94");
  // The same character written as plain UTF-8 passes through unchanged.
  EXPECT_EQ(parse("\"\xF0\x9F\x94\x94\"")->as_string(), "\xF0\x9F\x94\x94");
}

// Lines count from 1 and columns count bytes. In "[1,]" the bracket after the comma is byte 4, so
// the error is at column 4; at the end of the text the column is the number of bytes read on that
// line.
TEST(Parse, SyntaxErrorsNameTheByteWhereReadingStopped) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"[tru", "EOF while parsing a value at line 1 column 4"},
      {"[x]", "expected value at line 1 column 2"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"{\n\"a\": 1\n\n}x", "trailing characters at line 4 column 2"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    // The whole text is compared, so a change in wording fails here just as a wrong position does.
    EXPECT_EQ(v.error().text(), c.error) << c.text;
  }
}

// 127 open brackets are accepted and the 128th is refused, which is why the error is at column
// 128.
TEST(Parse, NestingStopsAt128LevelsWithoutRecursing) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  auto deep = parse(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
  // These brackets are never closed, yet the error is the limit and not the end of the text:
  // reading stops at the limit.
  auto huge = parse(std::string(100000, '['));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "recursion limit exceeded");
  // The second brace stands where a key must be, so this text is wrong before it is deep; only the
  // failure is checked.
  auto objects = parse(std::string(100000, '{'));
  ASSERT_FALSE(objects);
}

// The argument comes first, then the command, and the reader's own message follows unchanged.
TEST(Parse, InvalidArgsText) {
  EXPECT_EQ(invalid_args("item", "save_item", "invalid type: null, expected struct Item"),
            "invalid args `item` for command `save_item`: invalid type: null, expected struct Item");
}

}  // namespace
}  // namespace qb::json
