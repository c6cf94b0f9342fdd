// Error descriptions, word lists, the pull reader's skipping and the buffered form.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "json/json.hpp"

namespace qb::json {
namespace {

// These descriptions end up inside "invalid type" and "invalid value" messages, so the exact
// spelling matters to the tests of every other route.
TEST(Describe, FoundValues) {
  struct Case {
    Found found;
    const char* text;
  };
  const Case cases[] = {
      {Found::null(), "null"},
      {Found::boolean(true), "boolean `true`"},
      {Found::unsigned_int(5), "integer `5`"},
      {Found::signed_int(-7), "integer `-7`"},
      {Found::floating(100), "floating point `100.0`"},
      {Found::floating(7840), "floating point `7840.0`"},
      {Found::floating(1e20), "floating point `1e+20`"},
      {Found::floating(1e16), "floating point `1e+16`"},
      {Found::floating(9999999999999998.0), "floating point `9999999999999998.0`"},
      {Found::floating(-0.0), "floating point `-0.0`"},
      {Found::floating(0), "floating point `0.0`"},
      {Found::floating(2.5e-7), "floating point `2.5e-7`"},
      {Found::floating(0.00001), "floating point `0.00001`"},
      {Found::floating(-1.5), "floating point `-1.5`"},
      {Found::floating(18446744073709551616.0), "floating point `1.8446744073709552e+19`"},
      {Found::string("a\"b\\c"), R"(string "a\"b\\c")"},
      {Found::string("t\tn\n\x01"), R"(string "t\tn\n\u{1}")"},
      {Found::sequence(), "sequence"},
      {Found::map(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.found.describe(), c.text);
}

// Two words are joined by "or", while three are listed after "one of". The words keep the order
// they were given in, and "Mod" is unknown because case counts.
TEST(Describe, WordListsAndTemplates) {
  constexpr std::string_view two[] = {"image", "video"};
  constexpr std::string_view three[] = {"sub", "vip", "mod"};
  EXPECT_EQ(unknown_variant("gif", two).message, "unknown variant `gif`, expected `image` or `video`");
  EXPECT_EQ(unknown_variant("Mod", three).message, "unknown variant `Mod`, expected one of `sub`, `vip`, `mod`");
  EXPECT_EQ(invalid_length(10, elements_text("struct Look", 11)).message,
            "invalid length 10, expected struct Look with 11 elements");
  EXPECT_EQ(elements_text("struct variant Trigger::Raid", 1), "struct variant Trigger::Raid with 1 element");
  // The position is optional in an Error; when it is set, it is added after the message, and
  // converting with to_error keeps the complete text.
  Error e{"missing field `type`", Position{3, 9}};
  EXPECT_EQ(e.text(), "missing field `type` at line 3 column 9");
  EXPECT_EQ(e.to_error().display(), "missing field `type` at line 3 column 9");
}

// Skipping must handle nesting that would exhaust a recursive reader's stack, so the depth here is
// far beyond the limit that buffering has.
TEST(TextReader, SkipsDeepValuesWithoutTheBudgetOrRecursion) {
  const std::size_t n = 100000;
  std::string deep = std::string(n, '[') + "{\"k\":[1,\"x\",null]}" + std::string(n, ']');
  TextReader r(deep);
  ASSERT_TRUE(r.skip_value());
  // finish succeeds only if skip_value stopped exactly behind the last bracket, with nothing left
  // over.
  EXPECT_TRUE(r.finish());

  // With no closing brackets at all, the end of the text is reported as an unfinished list.
  std::string open(n, '[');
  TextReader unbalanced(open);
  auto e = unbalanced.skip_value();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "EOF while parsing a list");

  // Skipping still checks the grammar: the closing bracket right after the comma is at column 9.
  TextReader bad("{\"a\":[1,],\"b\":2}");
  auto t = bad.skip_value();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "trailing comma at line 1 column 9");
}

// The count that sizes a list of records: elements that open a bracket, up to the list's end,
// wherever a string's quotes, escapes and brackets fall against the scan's 16-byte steps.
TEST(TextReader, CountsTheElementsThatOpenABracket) {
  // The reader starts inside a list, just after its opening bracket. Commas alone count for
  // nothing, because only elements that open a bracket matter.
  EXPECT_EQ(TextReader(",,,, ]").count_elements(), 0u);
  // Two elements count, [1] and the object. The {} inside the object is one level too deep, and
  // the one after the closing bracket lies outside the list.
  EXPECT_EQ(TextReader("[1], 2, {\"a\": {}}, null] , {}").count_elements(), 2u);
  // Forty paddings shift the interesting bytes across every place in a 16-byte step, and over more
  // than two steps.
  for (std::size_t pad = 0; pad < 40; ++pad) {
    // The string holds an escaped quote, two closing brackets and an escaped backslash before its
    // real closing quote. Taking the first quote as the end, or the last one as escaped, would
    // upset the count.
    const std::string escaped = "{\"s\": \"" + std::string(pad, 'x') + "\\\"]}\\\\\"}";  // "...\"]}\\"
    // The three elements are the object, the list and {}. Brackets inside the list's string and
    // behind the final bracket must not add to them.
    const std::string text = escaped + ", [\"" + std::string(pad, '[') + "\"], {}]" + std::string(pad, '{');
    EXPECT_EQ(TextReader(text).count_elements(), 3u) << text;
  }
}

// The same in the scan's 64-byte blocks: strings holding brackets (escaped or not) that open,
// close or span a block, and a backslash on a block's last byte.
TEST(TextReader, CountsAcrossTheScansBlocks) {
  // 200 paddings move the text over more than three blocks, so each byte of it meets a block's
  // edge somewhere in the run.
  for (std::size_t pad = 0; pad < 200; ++pad) {
    // The 70 closing braces make a string longer than one block, so the state of being inside a
    // string has to carry over from block to block.
    const std::string plain = "{\"s\": \"" + std::string(pad, 'x') + "]}[{\"}, [\"" + std::string(pad % 70, '[') +
                              "\"], {\"k\": \"" + std::string(70, '}') + "\"}]" + std::string(pad, '{');
    EXPECT_EQ(TextReader(plain).count_elements(), 3u) << plain;
    // The first bracket opens the single counted element, and the object in it is deeper. The
    // outer list itself has no closing bracket here, so the count ends with the text. A pair of
    // backslashes before a quote leaves the quote real, while a single one hides it.
    const std::string escaped = "[\"" + std::string(pad, 'x') + "\\\"]\", \"\\\\\", {\"a\": [\"\\\\\"]}, " +
                                std::string(pad % 64, ' ') + "\"\\\"{\"]";
    EXPECT_EQ(TextReader(escaped).count_elements(), 1u) << escaped;
  }
}

// Indents and string bodies are passed over 16 bytes at a time: whatever falls at, across or
// just past a step (the end of the text included) reads and fails as byte by byte.
TEST(TextReader, BulkScansAgreeAtEveryOffset) {
  // n runs past two 16-byte steps, so each special byte is met at the start, in the middle and at
  // the end of a step, and also in the shorter rest.
  for (std::size_t n = 0; n < 40; ++n) {
    const std::string pad(n, ' '), body(n, 'x');
    auto v = read_text<std::vector<std::string>>("[\n" + pad + "\"" + body + "\",\n" + pad + "\"a\\n\u00e9\"\n" + pad +
                                                 "]\n" + pad);
    ASSERT_TRUE(v) << n << ": " << v.error().text();
    EXPECT_EQ(*v, (std::vector<std::string>{body, "a\n\xC3\xA9"})) << n;
    EXPECT_EQ(read_text<std::string>("\"" + body + "\xC3\xA9\"").value(), body + "\xC3\xA9") << n;

    // The opening quote is column 1 and the body takes n columns, so the raw control byte is at n
    // + 2. A fast pass must stop exactly there.
    auto control = read_text<std::string>("\"" + body + "\x01\"");
    ASSERT_FALSE(control) << n;
    EXPECT_EQ(control.error().position, (Position{1, static_cast<std::uint32_t>(n + 2)})) << n;
    // The byte FF cannot occur in UTF-8. Body text on both sides makes sure it is found between
    // plain bytes as well.
    auto bad_utf8 = read_text<std::string>("\"" + body + "\xFF" + body + "\"");
    ASSERT_FALSE(bad_utf8) << n;
    EXPECT_EQ(bad_utf8.error().message, "invalid unicode code point") << n;
    auto open = read_text<std::string>("\"" + body);
    ASSERT_FALSE(open) << n;
    EXPECT_EQ(open.error().message, "EOF while parsing a string") << n;
    // The indent before x is skipped in bulk, so the column n + 1 shows that the skip ended right
    // at x and that line feeds were counted.
    auto stray = read_text<std::vector<int>>("[\n" + pad + "1\n" + pad + "x]");
    ASSERT_FALSE(stray) << n;
    EXPECT_EQ(stray.error().text(), "expected `,` or `]` at line 3 column " + std::to_string(n + 1)) << n;
  }
}

// Offsets start at 0, lines and columns at 1. The two bytes of the accented letter count as two
// columns, so the x at offset 8 is at column 3.
TEST(TextReader, PositionsCountLineFeedsAndBytes) {
  TextReader r("ab\ncd\n\xC3\xA9x");
  EXPECT_EQ(r.position_of(0), (Position{1, 1}));
  EXPECT_EQ(r.position_of(2), (Position{1, 3}));  // the line feed itself
  EXPECT_EQ(r.position_of(3), (Position{2, 1}));
  EXPECT_EQ(r.position_of(8), (Position{3, 3}));   // columns count bytes
  EXPECT_EQ(r.position_of(99), (Position{3, 3}));  // past the end: the last byte
}

// Buffered content keeps what a sorted tree would lose: the order of the keys and the repeated
// ones. Code that reads from it can still see that a key came twice.
TEST(Content, KeepsReadOrderAndDuplicates) {
  TextReader r(R"({"b":1,"a":[true,-2,1.5],"b":"x"})");
  auto c = Content::read(r);
  ASSERT_TRUE(c) << c.error().text();
  const auto& m = c->as_object();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(m[1].first, "a");
  EXPECT_EQ(m[2].second.as_string(), "x");
  // find gives the first of two equal keys, 1, while to_value below lets the last one win, "x".
  // The two must not be mixed up when a duplicate is possible.
  EXPECT_EQ(c->find("b")->as_u64(), 1u);
  EXPECT_EQ(to_compact(c->to_value()), R"({"a":[true,-2,1.5],"b":"x"})");
  // By this point the duplicate is gone, so the trip through Content and back changes nothing.
  EXPECT_EQ(Content::from_value(c->to_value()).to_value(), c->to_value());
}

// Unlike skipping, buffering has a nesting limit. Each bracket takes one column, so column 128
// means that the 128th opening bracket was refused.
TEST(Content, BufferingSpendsTheBudget) {
  std::string deep = std::string(200, '[') + std::string(200, ']');
  TextReader r(deep);
  auto c = Content::read(r);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "recursion limit exceeded at line 1 column 128");
}

}  // namespace
}  // namespace qb::json

namespace qb::json {
namespace {

// The log text replaces what came from the input and keeps what came from the program: the
// expected words, field names and the position remain. The inputs contain an escaped quote and a
// backtick, so that a hiding step which stops at the first such mark would leave the rest of the
// input visible.
TEST(Describe, LogTextHidesQuotedInput) {
  Error found = invalid_type(Found::string("tok\"en\\x"), "struct Remote");
  found.position = Position{2, 5};
  EXPECT_EQ(found.log_text(), "invalid type: string \"<redacted>\", expected struct Remote at line 2 column 5");
  constexpr std::string_view words[] = {"a", "b"};
  EXPECT_EQ(unknown_variant("s`ecret", words).log_text(), "unknown variant `<redacted>`, expected `a` or `b`");
  EXPECT_EQ(missing_field("title").log_text(), "missing field `title`");
}

}  // namespace
}  // namespace qb::json
