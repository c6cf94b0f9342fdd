// The record framework over a card-shaped record: object and array forms on every route,
// defaults, kinds, repeated keys, visiting order, and the three written forms.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "json/model.hpp"

namespace qb::json::testing {
namespace {

// The record that absent keys are filled from. It differs from a plain Card{}: here the emoji is a
// bell, the color "yellow" and cooldownSecs 10, while Card{} holds empty strings and 0, as
// WrittenFormsFollowTheTable shows. Tests about missing keys must therefore compare with this
// constant and not with Card{}.
const Card kDefault = Record<Card>::defaults();

// An empty object and an empty array mean the same thing for a record with defaults: no field was
// given, so the result equals the default record on the value, owned and text routes alike.
TEST(Record, EmptyObjectAndArrayGiveTheRecordDefault) {
  for (const char* text : {"{}", "[]", " { } "}) {
    auto r = read_all<Card>(text);
    // ASSERT rather than EXPECT, because the lines below dereference the three results.
    ASSERT_TRUE(r.value && r.owned && r.text) << text << error_text(r.text);
    EXPECT_EQ(*r.value, kDefault);
    EXPECT_EQ(*r.owned, kDefault);
    EXPECT_EQ(*r.text, kDefault);
  }
}

// Elements are matched to fields by position, and a short array is allowed here because the fields
// past its end come from the default record. Look, which has no such default, is stricter; see
// OptionalKeysWithoutDefaultNeedTheirArrayElement.
TEST(Record, ArrayFormFillsFieldsInTableOrder) {
  auto r = read_all<Card>(R"(["a","b"])");
  ASSERT_TRUE(r.text);
  EXPECT_EQ(r.text->id, "a");
  EXPECT_EQ(r.text->name, "b");
  EXPECT_EQ(r.text->emoji, kDefault.emoji);
  EXPECT_EQ(*r.value, *r.text);

  // Thirteen elements, one per table entry. The ninth, "K", lands in hotkey at index 8, the
  // twelfth in created_at and the last in min_amount at index 12. Moving a table entry changes the
  // meaning of every such array.
  const char* full = R"(["i","n","e","c",["t"],true,null,null,"K",[],3,-4,2.5])";
  auto all = read_all<Card>(full);
  ASSERT_TRUE(all.text) << all.text.error().text();
  EXPECT_EQ(all.text->hotkey, "K");
  EXPECT_EQ(all.text->created_at, -4);
  EXPECT_EQ(all.text->min_amount, 2.5);
  EXPECT_EQ(*all.value, *all.text);
}

// A parsed array knows its length, so the value and owned routes report the full count, 14 for a
// table of 13. The text route has no count ahead of time: it stops after the thirteenth element
// and complains about whatever stands where the closing bracket should be.
TEST(Record, SurplusElementsFailPerRoute) {
  const std::string text = R"(["i","n","e","c",[],true,null,null,null,[],3,4,1.0, 7])";
  // find gives the 0-based offset of the space. One more step reaches the 7, and another turns the
  // offset into a 1-based column.
  const auto surplus = text.find(" 7") + 2;  // 1-based column of the 7
  auto r = read_all<Card>(text);
  EXPECT_EQ(error_text(r.value), "invalid length 14, expected fewer elements in array");
  EXPECT_EQ(error_text(r.owned), "invalid length 14, expected fewer elements in array");
  EXPECT_EQ(error_text(r.text), "trailing characters at line 1 column " + std::to_string(surplus));

  // With nothing after the thirteenth comma the text route names the comma instead of surplus
  // characters. The column is that of the closing bracket, the last byte, hence size().
  const std::string with_comma = R"(["i","n","e","c",[],true,null,null,null,[],3,4,1.0,])";
  EXPECT_EQ(error_text(read_text<Card>(with_comma)),
            "trailing comma at line 1 column " + std::to_string(with_comma.size()));
}

// The text route sees both keys go by and rejects the second. The value route gets an object in
// which the later entry has already replaced the earlier one, so "b" is read without an error.
TEST(Record, RepeatedKeyFailsOnlyOnTheTextRoute) {
  auto r = read_all<Card>(R"({"id":"a","id":"b"})");
  // Column 15 is the colon after the second key: the key itself takes columns 11 to 14.
  EXPECT_EQ(error_text(r.text), "duplicate field `id` at line 1 column 15");
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->id, "b");

  auto spaced = read_text<Card>("{\"id\":\"a\",\n \"id\"  \t: \"b\"}");
  EXPECT_EQ(error_text(spaced), "duplicate field `id` at line 2 column 9");
}

// Both fields are wrong, so the message shows which one was read first. Value objects keep their
// keys sorted by bytes, so "name" fails before "tags"; the text route follows the document and
// stops at "tags".
TEST(Record, ValueRoutesVisitKeysInByteOrderTextInDocumentOrder) {
  auto r = read_all<Card>(R"({"tags":1,"name":2})");
  EXPECT_EQ(error_text(r.value), "invalid type: integer `2`, expected a string");
  EXPECT_EQ(error_text(r.text), "invalid type: integer `1`, expected a sequence at line 1 column 10");
}

// Keys match byte for byte, so "ID" and "Name" are unknown, and their values are passed over
// without a kind check: null under "Name" does no harm. The 100000 nested brackets show that
// skipping neither recurses nor counts against the nesting limit that buffering obeys.
TEST(Record, UnknownKeysAreSkippedWhateverTheyHold) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string text = R"({"ID":"x","effect":{"a":[1,{}]},"Name":null,"deep":)" + deep + R"(,"id":"y"})";
  auto r = read_text<Card>(text);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->id, "y");
  // Card has a member called effect, but the field table does not list it, so the key is skipped
  // like an unknown one and the member stays empty.
  EXPECT_EQ(r->effect, "");
  // Skipped values must still be well formed. The comma before the bracket at column 10 fails the
  // read although nobody wants the value of "zz".
  auto bad = read_text<Card>(R"({"zz":[1,],"id":"y"})");
  EXPECT_EQ(error_text(bad), "trailing comma at line 1 column 10");
}

TEST(Record, KindsAndTheirErrors) {
  // One message serves both routes; the text route's expectation is built from it by adding the
  // position.
  struct Case {
    const char* text;
    const char* value_error;  // nullptr: reads
    std::uint32_t col;        // column of the text route's error
  };
  // A number of the right kind but out of range gives "invalid value", while a wrong kind gives
  // "invalid type". For integer fields the spelling decides the kind: 10.0 and 1e1 are floating
  // point even though they are whole. The reverse is allowed, so minAmount takes 5. Null is
  // accepted by the optional fields and refused by the plain ones.
  const Case cases[] = {
      {R"({"cooldownSecs":4294967295})", nullptr, 0},
      {R"({"cooldownSecs":4294967296})", "invalid value: integer `4294967296`, expected u32", 27},
      {R"({"cooldownSecs":-1})", "invalid value: integer `-1`, expected u32", 19},
      {R"({"cooldownSecs":10.0})", "invalid type: floating point `10.0`, expected u32", 21},
      {R"({"cooldownSecs":1e1})", "invalid type: floating point `10.0`, expected u32", 20},
      {R"({"cooldownSecs":"10"})", "invalid type: string \"10\", expected u32", 21},
      {R"({"cooldownSecs":null})", "invalid type: null, expected u32", 21},
      {R"({"createdAt":-1})", nullptr, 0},
      {R"({"createdAt":9223372036854775807})", nullptr, 0},
      {R"({"createdAt":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64", 33},
      {R"({"createdAt":1.5})", "invalid type: floating point `1.5`, expected i64", 17},
      {R"({"favorite":1})", "invalid type: integer `1`, expected a boolean", 14},
      {R"({"favorite":"true"})", "invalid type: string \"true\", expected a boolean", 19},
      {R"({"name":null})", "invalid type: null, expected a string", 13},
      {R"({"tags":null})", "invalid type: null, expected a sequence", 13},
      {R"({"tags":["a",1]})", "invalid type: integer `1`, expected a string", 15},
      {R"({"tags":{}})", "invalid type: map, expected a sequence", 9},
      {R"({"sound":"x"})", "invalid type: string \"x\", expected struct Sound", 13},
      {R"({"sound":[1]})", "invalid type: integer `1`, expected a string", 12},
      {R"({"hotkey":5})", "invalid type: integer `5`, expected a string", 12},
      {R"({"sound":null,"hotkey":null,"look":null,"minAmount":null})", nullptr, 0},
      {R"({"minAmount":5})", nullptr, 0},
      {R"({"minAmount":true})", "invalid type: boolean `true`, expected f64", 18},
  };
  for (const auto& c : cases) {
    auto r = read_all<Card>(c.text);
    if (!c.value_error) {
      // Reading without an error is not enough; the comparison below also requires both routes to
      // build the same record.
      EXPECT_TRUE(r.value && r.text) << c.text << ": " << error_text(r.value) << " / " << error_text(r.text);
      if (r.value && r.text) {
        EXPECT_EQ(*r.value, *r.text) << c.text;
      }
      continue;
    }
    EXPECT_EQ(error_text(r.value), c.value_error) << c.text;
    // For scalars the column is one past the token. In {"cooldownSecs":-1} the number takes
    // columns 17 and 18, so the error is at 19. For a map or a list it is the opening bracket, as
    // in {"tags":{}} at column 9.
    EXPECT_EQ(error_text(r.text), std::string(c.value_error) + " at line 1 column " + std::to_string(c.col)) << c.text;
  }
}

// Null stands for an empty optional field, but not for a whole record, which has to be an object
// or an array.
TEST(Record, NullAsTheWholeRecordFails) {
  auto r = read_all<Card>("null");
  EXPECT_EQ(error_text(r.value), "invalid type: null, expected struct Card");
  // One past the token would be column 5, beyond the text, so the position falls back to the last
  // byte, column 4. The same happens to the single digit below.
  EXPECT_EQ(error_text(r.text), "invalid type: null, expected struct Card at line 1 column 4");
  EXPECT_EQ(error_text(read_text<Card>("5")), "invalid type: integer `5`, expected struct Card at line 1 column 1");
}

// A double too large for a float would round to infinity, which JSON has no number for, so reading
// stops at the largest finite float. 3.4028236e38 is the tight case: it lies just beyond the point
// where rounding to nearest would still give FLT_MAX.
TEST(Record, F32FieldsSaturateInsteadOfBecomingInfinite) {
  for (const char* text : {R"({"sound":{"volume":1e39}})", R"({"sound":{"volume":3.4028236e38}})"}) {
    auto r = read_all<Card>(text);
    ASSERT_TRUE(r.value && r.text);
    EXPECT_EQ(r.value->sound->volume, FLT_MAX);
    EXPECT_EQ(r.text->sound->volume, FLT_MAX);
  }
  auto neg = read_text<Card>(R"({"sound":{"volume":-1e300}})");
  EXPECT_EQ(neg->sound->volume, -FLT_MAX);
  std::string written = write_compact(*neg);
  // The shortest digits for this float, 3.4028235e+38, are slightly larger in size than FLT_MAX
  // itself, yet they round back to it, which the next line confirms.
  EXPECT_NE(written.find("\"volume\":-3.4028235e+38"), std::string::npos) << written;
  EXPECT_EQ(read_text<Card>(written).value(), *neg);

  // An f32 field takes an integer token too.
  auto whole = read_text<Card>(R"({"sound":{"volume":1}})");
  EXPECT_EQ(whole->sound->volume, 1.0f);
  // The text 0.8 has to arrive as the float nearest to 0.8, so that it compares equal to the
  // literal 0.8f.
  auto near = read_text<Card>(R"({"sound":{"volume":0.8}})");
  EXPECT_EQ(near->sound->volume, 0.8f);
}

// In object form a missing optional key simply leaves its field empty. In array form each element
// must be there, with null for an empty one, since Look has no default record to fill a short
// array from.
TEST(Record, OptionalKeysWithoutDefaultNeedTheirArrayElement) {
  auto obj = read_all<Card>(R"({"look":{"bg":"red"}})");
  ASSERT_TRUE(obj.text);
  EXPECT_EQ(obj.text->look, (Look{.preset = {}, .bg = "red", .dur = {}, .show_name = {}}));

  auto arr = read_all<Card>(R"({"look":[null,"red",5]})");
  EXPECT_EQ(error_text(arr.value), "invalid length 3, expected struct Look with 4 elements");
  // The length is known once the list has closed, so the column is one past its bracket: that
  // bracket is at 22 and the error at 23.
  EXPECT_EQ(error_text(arr.text), "invalid length 3, expected struct Look with 4 elements at line 1 column 23");
  auto full = read_all<Card>(R"({"look":[null,"red",5,true]})");
  ASSERT_TRUE(full.value);
  EXPECT_EQ(full.value->look, (Look{.preset = {}, .bg = "red", .dur = 5, .show_name = true}));
}

// A card that reaches the awkward spots of the writers: characters that need escapes, a present
// but empty look, the largest u32, a negative i64, a whole number in a floating point field, and
// one trigger of each kind. Emoji and color keep their default values. Several tests compare
// against exact output, so a change here must be carried into them.
Card full_card() {
  Card c = kDefault;
  c.id = "id-1";
  c.name = "Air \"horn\"\\\n\t";
  c.tags = {"a", "b"};
  c.favorite = true;
  c.sound = Sound{.file = "x.mp3", .volume = 0.8f, .start_ms = 5, .end_ms = std::nullopt};
  c.look = Look{};
  c.hotkey = "CmdOrCtrl+Shift+Period";
  c.triggers = {Cheer{.min_bits = 100, .max_bits = std::nullopt}, ChatCommand{.command = "!horn", .roles = {Role::mod}},
                Raid{.min_viewers = 3}};
  c.cooldown_secs = 4294967295u;
  c.created_at = -12;
  c.min_amount = 5;
  return c;
}

// Keys come out in table order. The two kinds of empty optional differ: sound, hotkey and
// minAmount are written as null, while an empty look is left out altogether.
TEST(Record, WrittenFormsFollowTheTable) {
  EXPECT_EQ(write_compact(kDefault),
            "{\"id\":\"\",\"name\":\"\",\"emoji\":\"\xF0\x9F\x94\x94\",\"color\":\"yellow\",\"tags\":[],"
            "\"favorite\":false,\"sound\":null,\"hotkey\":null,\"triggers\":[],\"cooldownSecs\":10,"
            "\"createdAt\":0,\"minAmount\":null}");
  Card c = full_card();
  // A present look with four empty fields is written as {} and so stays distinct from an absent
  // one, whereas the empty endMs of a sound is written as null. min_amount is 5 in memory and
  // gains ".0" because its field is floating point.
  EXPECT_EQ(write_compact(c),
            R"({"id":"id-1","name":"Air \"horn\"\\\n\t","emoji":"🔔","color":"yellow","tags":["a","b"],)"
            R"("favorite":true,"sound":{"file":"x.mp3","volume":0.8,"startMs":5,"endMs":null},"look":{},)"
            R"("hotkey":"CmdOrCtrl+Shift+Period","triggers":[{"type":"cheer","minBits":100,"maxBits":null},)"
            R"({"type":"chatCommand","command":"!horn","roles":["mod"]},{"type":"raid","minViewers":3}],)"
            R"("cooldownSecs":4294967295,"createdAt":-12,"minAmount":5.0})");
  // A plain Card, not the default record, hence the empty emoji and the cooldown of 0. Sound{}
  // still brings its own volume of 0.8.
  Card s;
  s.sound = Sound{};
  s.look = Look{.preset = {}, .bg = "red", .dur = {}, .show_name = {}};
  // Each level is indented by two spaces, and empty lists stay on one line as [].
  EXPECT_EQ(write_pretty(s),
            "{\n  \"id\": \"\",\n  \"name\": \"\",\n  \"emoji\": \"\",\n  \"color\": \"\",\n  \"tags\": [],\n"
            "  \"favorite\": false,\n  \"sound\": {\n    \"file\": \"\",\n    \"volume\": 0.8,\n"
            "    \"startMs\": 0,\n    \"endMs\": null\n  },\n  \"look\": {\n    \"bg\": \"red\"\n  },\n"
            "  \"hotkey\": null,\n  \"triggers\": [],\n  \"cooldownSecs\": 0,\n  \"createdAt\": 0,\n"
            "  \"minAmount\": null\n}");
}

// The tree form has its own key order and its own numbers: keys sort by bytes whatever the table
// says, and a float is widened without rounding to short digits first.
TEST(Record, ValueFormHoldsKeysInByteOrderAndWidensF32Exactly) {
  Card c = full_card();
  c.sound->volume = 0.8f;
  Value v = to_value(c);
  std::vector<std::string> keys;
  for (const auto& [k, e] : v.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"color", "cooldownSecs", "createdAt", "emoji", "favorite", "hotkey", "id",
                                            "look", "minAmount", "name", "sound", "tags", "triggers"}));
  // Widening 0.8f gives about 0.800000012, not the double 0.8, although the text form of the same
  // field is written as 0.8.
  EXPECT_EQ(v.find("sound")->find("volume")->as_f64(), static_cast<double>(0.8f));
  EXPECT_EQ(v.find("triggers")->as_array()[0].find("type")->as_string(), "cheer");
  // NaN has no JSON number, so the tree holds null in its place.
  c.sound->volume = std::nanf("");
  EXPECT_TRUE(to_value(c).find("sound")->find("volume")->is_null());
  // The omitted look is missing from the tree as well, not stored there as null.
  EXPECT_FALSE(to_value(kDefault).find("look"));
}

// Writing and reading must cancel out by every path. For the volume this holds in two ways: the
// text 0.8 rounds to 0.8f, and the widened double in the tree narrows back to the same float.
TEST(Record, EveryWrittenFormReadsBack) {
  Card c = full_card();
  EXPECT_EQ(read_text<Card>(write_compact(c)).value(), c);
  EXPECT_EQ(read_text<Card>(write_pretty(c)).value(), c);
  EXPECT_EQ(read_value<Card>(to_value(c)).value(), c);
  EXPECT_EQ(read_value<Card>(parse(write_compact(c)).value()).value(), c);
}

// The static_assert lines also prove that the lookup runs at compile time. A name outside the
// table gives the field count, 13, so callers must test for that before using the result as an
// index.
TEST(Record, FieldIndexMatchesExactBytes) {
  static_assert(field_index<Card>("id") == 0);
  static_assert(field_index<Card>("minAmount") == 12);
  static_assert(field_index<Card>("ID") == field_count<Card>());
  static_assert(field_index<Card>("effect") == 13);
  EXPECT_EQ(expecting<Card>(), "struct Card");
  EXPECT_EQ(array_text<Look>(), "struct Look with 4 elements");
  // The count picks the singular "element" here and the plural above.
  EXPECT_EQ(array_text<Raid>(), "struct variant Trigger::Raid with 1 element");
}

// Elements are read in order and the first failure ends the read, so the 4 in the last element is
// not reported on either route.
TEST(Record, ListOfRecordsFailsAtTheFirstBadElement) {
  auto r = read_all<std::vector<Card>>(R"([{}, {"id":"b"}, {"name":3}, {"name":4}])");
  EXPECT_EQ(error_text(r.value), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(error_text(r.text), "invalid type: integer `3`, expected a string at line 1 column 27");
  auto ok = read_text<std::vector<Card>>(R"([{},{"id":"b"}])");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ(error_text(read_text<std::vector<Card>>("{}")),
            "invalid type: map, expected a sequence at line 1 column 1");
  // The list is complete after column 4, but the whole text must be used up: the space is passed
  // over and the comma at column 6 fails.
  EXPECT_EQ(error_text(read_text<std::vector<Card>>("[{}] ,")), "trailing characters at line 1 column 6");
}

}  // namespace
}  // namespace qb::json::testing

namespace qb::json::testing {
namespace {

// In a map the keys are data, not fields, so a repeated key is no error even on the text route:
// the later card replaces the earlier one and two entries remain. The empty array under "a" is a
// default card in array form.
TEST(Record, MapsFromKeyToRecord) {
  using Defaults = std::map<std::string, Card>;
  auto r = read_all<Defaults>(R"({"b":{"id":"x"},"a":[],"b":{"id":"y"}})");
  ASSERT_TRUE(r.value && r.text) << error_text(r.text);
  EXPECT_EQ(r.text->size(), 2u);
  EXPECT_EQ(r.text->at("b").id, "y");
  EXPECT_EQ(*r.value, *r.text);
  EXPECT_EQ(error_text(read_text<Defaults>("[]")), "invalid type: sequence, expected a map at line 1 column 1");
  // Card{} differs from the default record, but its empty strings and zeros are written out, so
  // the default emoji and cooldown do not replace them on the way back.
  Defaults d{{"k", Card{}}};
  EXPECT_EQ(read_text<Defaults>(write_compact(d)).value(), d);
}

}  // namespace
}  // namespace qb::json::testing
