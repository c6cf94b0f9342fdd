// Tagged unions (tag anywhere, array form, buffered remainder) and the enumeration flavours.
#include <gtest/gtest.h>

#include "json/model.hpp"

namespace qb::json::testing {
namespace {

// The variant is not known until the tag turns up, so fields standing before it have to be held
// back and read later. Keys that the chosen variant does not know, such as "x" and "modOnly", are
// ignored on the three routes.
TEST(Union, TagMayStandAnywhere) {
  for (const char* text : {R"({"type":"cheer","minBits":5})", R"({"minBits":5,"type":"cheer"})",
                           R"({"x":1,"type":"cheer","modOnly":true,"minBits":5})"}) {
    auto r = read_all<Trigger>(text);
    ASSERT_TRUE(r.value && r.owned && r.text) << text << ": " << error_text(r.text);
    EXPECT_EQ(*r.text, Trigger(Cheer{.min_bits = 5, .max_bits = std::nullopt}));
    EXPECT_EQ(*r.value, *r.text);
    EXPECT_EQ(*r.owned, *r.text);
  }
}

TEST(Union, ErrorsOnEveryRoute) {
  struct Case {
    const char* text;
    const char* error;  // the value route's text; the text route adds a position
  };
  // In array form the tag is not part of the reported length: ["raid",1,2] leaves two elements for
  // one field, and ["cheer",5] leaves one where two are needed. An empty array fails for want of a
  // tag, with the same message as an object without one. Each message holds for both routes.
  const Case cases[] = {
      {R"({"minBits":5})", "missing field `type`"},
      {R"({"type":"Cheer","minBits":5})", "unknown variant `Cheer`, expected one of `chatCommand`, `cheer`, `raid`"},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"("cheer")", "invalid type: string \"cheer\", expected internally tagged enum Trigger"},
      {R"({"type":"cheer"})", "missing field `minBits`"},
      {R"({"type":"cheer","minBits":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"cheer","minBits":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"(["raid",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["cheer",5])", "invalid length 1, expected struct variant Trigger::Cheer with 2 elements"},
      {R"([])", "missing field `type`"},
      {R"({"type":"chatCommand","command":"!a","roles":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"chatCommand","command":"!a","roles":["Mod"]})",
       "unknown variant `Mod`, expected one of `sub`, `vip`, `mod`"},
      {R"({"type":"chatCommand","command":"!a","roles":[{"mod":null,"vip":null}]})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"chatCommand","command":"!a","roles":[3]})", "invalid type: integer `3`, expected string or map"},
      {R"({"type":"chatCommand","command":"!a","roles":[{"mod":1}]})", "invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : cases) {
    auto r = read_all<Trigger>(c.text);
    EXPECT_EQ(error_text(r.value), c.error) << c.text;
    ASSERT_FALSE(r.text) << c.text;
    // Only the message is compared here, and the next line asks merely that a position exists.
    // Exact places are tested in ErrorsInTheBufferedRemainderPointAtTheUnionsEnd.
    EXPECT_EQ(r.text.error().message, c.error) << c.text;
    EXPECT_TRUE(r.text.error().position) << c.text;
  }
}

// After the tag the elements follow the variant's own fields. roles may be left out, as it falls
// back to an empty list, but the optional maximum of a cheer needs its null.
TEST(Union, ArrayFormStartsWithTheTag) {
  auto r = read_all<Trigger>(R"(["chatCommand","!hi"])");
  ASSERT_TRUE(r.value && r.text);
  EXPECT_EQ(*r.text, Trigger(ChatCommand{.command = "!hi", .roles = {}}));
  EXPECT_EQ(*r.value, *r.text);
  auto cheer = read_text<Trigger>(R"(["cheer",5,null])");
  ASSERT_TRUE(cheer);
  EXPECT_EQ(*cheer, Trigger(Cheer{.min_bits = 5, .max_bits = std::nullopt}));
}

// A second tag on the value route has replaced the first before the union is read, so the variant
// is cheer and "raid" leaves no trace.
TEST(Union, RepeatedKeysFailOnTheTextRouteAndWinOnTheValueRoute) {
  auto tag = read_all<Trigger>(R"({"type":"raid","type":"cheer","minBits":1})");
  // The repeated tag is noticed while the text is being read, so the position is the colon after
  // it, column 22.
  EXPECT_EQ(error_text(tag.text), "duplicate field `type` at line 1 column 22");
  ASSERT_TRUE(tag.value);
  EXPECT_EQ(*tag.value, Trigger(Cheer{.min_bits = 1, .max_bits = std::nullopt}));

  auto field = read_all<Trigger>(R"({"type":"cheer","minBits":1,"minBits":2})");
  // A repeated field is noticed later, when the buffered fields are read. The position is
  // therefore the end of the union, here the last byte, column 40, and not the second key's colon
  // at column 38.
  EXPECT_EQ(error_text(field.text), "duplicate field `minBits` at line 1 column 40");
  ASSERT_TRUE(field.value);
  EXPECT_EQ(std::get<Cheer>(*field.value).min_bits, 2u);
}

TEST(Union, ErrorsInTheBufferedRemainderPointAtTheUnionsEnd) {
  const std::string text = "{\"triggers\":[{\"type\":\"cheer\",\n\"minBits\":-1}  ]}";
  auto r = read_text<Card>(text);
  EXPECT_EQ(error_text(r), "invalid value: integer `-1`, expected u32 at line 2 column 14");
  auto missing = read_text<Card>(R"({"triggers":[{"type":"cheer"}]})");
  // The union's brace is at column 29, so both the missing field here and the missing tag below
  // follow the same rule.
  EXPECT_EQ(error_text(missing), "missing field `minBits` at line 1 column 30");
  auto no_tag = read_text<Card>(R"({"triggers":[{"minBits":1}]})");
  EXPECT_EQ(error_text(no_tag), "missing field `type` at line 1 column 27");
}

// Inside a union {} passes for the null of a unit variant, on both routes. Outside a union the
// same spelling fails with "expected unit", as the enum tests below show, so the two paths must
// not be merged without keeping this difference.
TEST(Union, BufferedEnumerationsAcceptAnEmptyObjectAsUnit) {
  auto r = read_all<Trigger>(R"({"type":"chatCommand","command":"!a","roles":["mod",{"vip":null},{"sub":{}}]})");
  ASSERT_TRUE(r.value && r.text) << error_text(r.text);
  EXPECT_EQ(std::get<ChatCommand>(*r.text).roles, (std::vector<Role>{Role::mod, Role::vip, Role::sub}));
  EXPECT_EQ(*r.value, *r.text);
}

// The key "x" means nothing to a raid, but it is buffered with the other fields and so spends the
// nesting limit. An unknown key in a plain record is skipped instead and may nest much deeper.
TEST(Union, DeepValuesInsideAUnionHitTheBudget) {
  std::string text = R"({"type":"raid","minViewers":1,"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto r = read_text<Trigger>(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

// The text form puts the tag first, which spares a reader the wait for it. The tree form sorts its
// keys, so there the tag comes last.
TEST(Union, WrittenWithTheTagFirst) {
  Trigger t = Cheer{.min_bits = 1, .max_bits = 9};
  EXPECT_EQ(write_compact(t), R"({"type":"cheer","minBits":1,"maxBits":9})");
  EXPECT_EQ(to_compact(to_value(t)), R"({"maxBits":9,"minBits":1,"type":"cheer"})");
  EXPECT_EQ(read_text<Trigger>(write_compact(t)).value(), t);
}

// One input and the complete error text expected for it, including the position where the route
// reports one. Both enum tests share it, because reading from a tree and from text differ in their
// messages.
struct EnumCase {
  const char* text;
  const char* error;  // nullptr: reads as interrupt
};

// Runs the table through the given read function, which takes the text and returns a result with
// either a Mode or an error. Successful cases must all mean interrupt, so a new one for another
// word does not fit this helper.
template <class Read>
void expect_modes(std::initializer_list<EnumCase> cases, Read read) {
  for (const auto& c : cases) {
    auto r = read(c.text);
    if (!c.error) {
      EXPECT_EQ(r.value(), Mode::interrupt) << c.text;
    } else {
      EXPECT_EQ(error_text(r), c.error) << c.text;
    }
  }
}

// A word can be given as a string or as an object with that word as its single key and null as the
// value. The number of keys is checked before the word is, so {} and two keys give the same
// message.
TEST(Enum, ValueForm) {
  expect_modes(
      {
          {R"("interrupt")", nullptr},
          {R"({"interrupt":null})", nullptr},
          {R"("Queue")", "unknown variant `Queue`, expected one of `overlap`, `queue`, `interrupt`"},
          {R"(" queue")", "unknown variant ` queue`, expected one of `overlap`, `queue`, `interrupt`"},
          {R"({})", "invalid value: map, expected map with a single key"},
          {R"({"queue":null,"overlap":null})", "invalid value: map, expected map with a single key"},
          {R"({"on":null})", "unknown variant `on`, expected one of `overlap`, `queue`, `interrupt`"},
          {R"({"queue":true})", "invalid type: boolean `true`, expected unit"},
          {R"({"queue":{}})", "invalid type: map, expected unit"},
          {R"(null)", "invalid type: null, expected string or map"},
          {R"([])", "invalid type: sequence, expected string or map"},
      },
      [](const char* text) { return read_value<Mode>(parse(text).value()); });
  EXPECT_EQ(error_text(read_value<Kind2>(Value("gif"))), "unknown variant `gif`, expected `image` or `video`");
}

// Without a tree the reader learns things one byte at a time, and the messages differ: a wrong
// kind of value is "expected value", and so is {}. A second key is noticed at the comma, column
// 14, where the closing brace had to be. An unknown word fails one past the key, before its value
// is read. Empty input gives column 0, as there is no byte to point at.
TEST(Enum, TextForm) {
  expect_modes(
      {
          {R"("interrupt")", nullptr},
          {R"( { "interrupt" : null } )", nullptr},
          {R"("Queue")", "unknown variant `Queue`, expected one of `overlap`, `queue`, `interrupt` at line 1 column 7"},
          {R"({})", "expected value at line 1 column 2"},
          {R"({"queue":null,"overlap":null})", "expected value at line 1 column 14"},
          {R"({"foo":null,"queue":null})",
           "unknown variant `foo`, expected one of `overlap`, `queue`, `interrupt` at line 1 column 7"},
          {R"({"queue":true})", "invalid type: boolean `true`, expected unit at line 1 column 14"},
          {R"({"queue":{}})", "invalid type: map, expected unit at line 1 column 10"},
          {R"({"queue":0})", "invalid type: integer `0`, expected unit at line 1 column 11"},
          {R"({"queue":nul})", "expected ident at line 1 column 13"},
          {R"({"queue":)", "EOF while parsing a value at line 1 column 9"},
          {R"({"queue")", "EOF while parsing an object at line 1 column 8"},
          {R"({"queue" null})", "expected `:` at line 1 column 10"},
          {R"({"queue":null)", "EOF while parsing an object at line 1 column 13"},
          {R"({3:null})", "key must be a string at line 1 column 2"},
          {R"({)", "EOF while parsing an object at line 1 column 1"},
          {R"(null)", "expected value at line 1 column 1"},
          {R"(5)", "expected value at line 1 column 1"},
          {R"([])", "expected value at line 1 column 1"},
          {R"()", "EOF while parsing a value at line 1 column 0"},
      },
      [](const char* text) { return read_text<Mode>(text); });
}

// Given a reader instead of a whole text, the read leaves what follows the value for the caller,
// so an enum can stand inside a larger document. The comma is still there to be seen.
TEST(Enum, TextFormConsumesExactlyTheValue) {
  TextReader r(R"( {"queue":null} ,"x")");
  EXPECT_EQ(read_text<Mode>(r).value(), Mode::queue);
  EXPECT_EQ(r.peek(), ',');
}

// Writing uses the string form, not the object form that reading also accepts.
TEST(Enum, WrittenAsItsWord) {
  EXPECT_EQ(write_compact(Mode::queue), "\"queue\"");
  EXPECT_EQ(to_value(Role::vip), Value("vip"));
  EXPECT_EQ(word_of(Kind2::video), "video");
}

}  // namespace
}  // namespace qb::json::testing
