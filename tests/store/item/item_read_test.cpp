/*
 * Checks how a card is read from JSON, as an object or as an array, through a parsed value and
 * directly from text. Most tests are tables of input and expected outcome, run through the shared
 * route checks, which write the card back and compare strings. Successful outcomes are mostly
 * spelled as changes to one default card, so a row shows just what differs. Separate tests cover
 * inputs on which the routes disagree and the lower-level entry points.
 */
#include <gtest/gtest.h>

#include "check.hpp"
#include "store/item/item_json.hpp"

namespace qb {
namespace {

using testing::Case;
using testing::RouteCase;

// Besides being an expected output, this is the base that card_with patches. It has no "look" key:
// an absent look is left out, while other absent parts are written as null.
const std::string kDefaultCard =
    R"({"id":"","name":"","emoji":"🔔","color":"yellow","tags":[],"favorite":false,"sound":null,)"
    R"("visual":null,"text":null,"hotkey":null,"triggers":[],"cooldownSecs":10,"userCooldownSecs":60,)"
    R"("license":null,"tts":null,"obsActions":[],"createdAt":0})";

// The default card with some keys replaced, as the writer puts them.
std::string card_with(std::string_view replaced_keys) {
  // Patches the default card's JSON, then reads and writes it, so the expected string has the
  // writer's key order and not the patch's. The patch must be a valid JSON object, as the parse
  // result is used unchecked. If the read fails, the result is an empty string.
  json::Value v = *json::parse(kDefaultCard);
  json::Value patch = *json::parse(replaced_keys);
  for (auto& [k, val] : patch.as_object()) v[k] = val;
  auto item = read_item_arg(v);
  EXPECT_TRUE(item.has_value()) << replaced_keys;
  std::string out;
  if (item) write_item_json(*item, out);
  return out;
}

TEST(CardRead, EmptyFormsAreTheDefaultCard) {
  for (std::string_view in : {"{}", "[]", " { } "}) testing::expect_reads<Item>({in, kDefaultCard});
  // Keys no field reads are the card's own members a newer version wrote: kept as read, written
  // back after the fields, never read into a field ("effect" has no key).
  const std::string extra = R"({"ID":"x","effect":{"style":"banner"},"extra":[1,{"a":null}]})";
  testing::expect_reads<Item>({extra, kDefaultCard.substr(0, kDefaultCard.size() - 1) +
                                          R"(,"ID":"x","effect":{"style":"banner"},"extra":[1,{"a":null}]})"});
  auto card = read_item_arg(*json::parse(R"({"effect":{"style":"banner","text":"t"}})"));
  ASSERT_TRUE(card);
  EXPECT_FALSE(card->effect);
  // The unread "effect" key was kept in unknown. Clearing it lets the comparison show that the
  // remaining fields are still at their defaults.
  card->unknown.clear();
  EXPECT_EQ(*card, default_item());
}

TEST(CardRead, ObjectKeys) {
  const std::string both = card_with(R"({"id":"a","name":"  b  "})");
  const std::string full =
      card_with(R"({"id":"i","name":"n","emoji":"e","color":"pink","tags":["t","u"],"favorite":true,)"
                R"("hotkey":"CmdOrCtrl+Shift+Period","cooldownSecs":4294967295,"userCooldownSecs":0,)"
                R"("createdAt":-1})");
  // Key order does not matter, spaces around a name are kept, and null for an optional part equals
  // leaving it out. The limits are accepted too: 4294967295 is the largest u32 and
  // 9223372036854775807 the largest i64. Colour words are not checked here.
  const Case cases[] = {
      {R"({"name":"  b  ","id":"a"})", both},
      {R"({"id":"i","name":"n","emoji":"e","color":"pink","tags":["t","u"],"favorite":true,"sound":null,)"
       R"("visual":null,"text":null,"look":null,"hotkey":"CmdOrCtrl+Shift+Period","triggers":[],)"
       R"("cooldownSecs":4294967295,"userCooldownSecs":0,"license":null,"tts":null,"obsActions":[],"createdAt":-1})",
       full},
      {R"({"createdAt":9223372036854775807})", card_with(R"({"createdAt":9223372036854775807})")},
      {R"({"hotkey":null,"sound":null,"look":null,"visual":null,"text":null,"license":null,"tts":null})", kDefaultCard},
      {R"({"color":"not a colour word"})", card_with(R"({"color":"not a colour word"})")},
  };
  for (const Case& c : cases) testing::expect_reads<Item>(c);
}

TEST(CardRead, ArrayForm) {
  // Elements are matched to fields by position, and missing ones at the end take their defaults:
  // ["a","b"] sets id and name. In the full row "K" is at index 10, the hotkey, and 5 at index 17,
  // createdAt.
  const Case cases[] = {
      {R"(["a","b"])", card_with(R"({"id":"a","name":"b"})")},
      {R"(["i","n","e","c",["t"],true,null,null,null,null,"K",[],1,2,null,null,[],5])",
       card_with(R"({"id":"i","name":"n","emoji":"e","color":"c","tags":["t"],"favorite":true,"hotkey":"K",)"
                 R"("cooldownSecs":1,"userCooldownSecs":2,"createdAt":5})")},
      {R"(["","","","",[],1])", "error: invalid type: integer `1`, expected a boolean"},
      {R"(["","","","",null])", "error: invalid type: null, expected a sequence"},
      {R"(["","","","",[],false,null])", card_with(R"({"emoji":"","color":""})")},
  };
  for (const Case& c : cases) testing::expect_reads<Item>(c);
  // A card has 18 positions and this array has 19 elements. The value route knows the whole length
  // and reports it; the text route stops at the first surplus element, the last 0, which is at
  // column 72.
  testing::expect_routes<Item>({R"(["","","","",[],false,null,null,null,null,null,[],10,60,null,null,[],0,0])",
                                "error: invalid length 19, expected fewer elements in array",
                                "error: trailing characters at line 1 column 72"});
}

TEST(CardRead, RejectedValues) {
  // 4294967296 is one above the u32 range. 10.0 and 1e1 are refused although their value is whole,
  // because they are written as floating point. Null is refused for numbers, lists and the name,
  // unlike for the optional parts. The license row fails on its element, not on the brackets,
  // since an array is a valid form there.
  const Case cases[] = {
      {R"({"cooldownSecs":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"cooldownSecs":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"cooldownSecs":10.0})", "error: invalid type: floating point `10.0`, expected u32"},
      {R"({"cooldownSecs":1e1})", "error: invalid type: floating point `10.0`, expected u32"},
      {R"({"cooldownSecs":"10"})", "error: invalid type: string \"10\", expected u32"},
      {R"({"cooldownSecs":null})", "error: invalid type: null, expected u32"},
      {R"({"userCooldownSecs":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"userCooldownSecs":60.0})", "error: invalid type: floating point `60.0`, expected u32"},
      {R"({"userCooldownSecs":null})", "error: invalid type: null, expected u32"},
      {R"({"createdAt":9223372036854775808})", "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"createdAt":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
      {R"({"favorite":1})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"favorite":"true"})", "error: invalid type: string \"true\", expected a boolean"},
      {R"({"tags":null})", "error: invalid type: null, expected a sequence"},
      {R"({"triggers":null})", "error: invalid type: null, expected a sequence"},
      {R"({"obsActions":null})", "error: invalid type: null, expected a sequence"},
      {R"({"tags":["a",1]})", "error: invalid type: integer `1`, expected a string"},
      {R"({"name":null})", "error: invalid type: null, expected a string"},
      {R"({"hotkey":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"visual":"x"})", "error: invalid type: string \"x\", expected struct VisualSpec"},
      {R"({"sound":true})", "error: invalid type: boolean `true`, expected struct SoundSpec"},
      {R"({"tts":1})", "error: invalid type: integer `1`, expected struct TtsSpec"},
      {R"({"look":"dark"})", "error: invalid type: string \"dark\", expected struct Look"},
      {R"({"license":[1]})", "error: invalid type: integer `1`, expected a string"},
      {R"({"triggers":[{"type":"nope"}]})",
       "error: unknown variant `nope`, expected one of `chatCommand`, `chatKeyword`, `entrance`, `cheer`, "
       "`channelPoints`, `sub`, `raid`, `tip`"},
      {R"({"obsActions":[null]})", "error: invalid type: null, expected internally tagged enum ObsAction"},
      {"null", "error: invalid type: null, expected struct Item"},
      {"5", "error: invalid type: integer `5`, expected struct Item"},
      {R"("card")", "error: invalid type: string \"card\", expected struct Item"},
  };
  for (const Case& c : cases) testing::expect_reads<Item>(c);
}

TEST(CardRead, RoutesDiffer) {
  // A text error points just past the bad number: in {"name":1 the digit is at column 9 and the
  // error at 10. The last row gives no position, so its text outcome is matched as a prefix.
  const RouteCase cases[] = {
      // the last repeated key wins in a parsed value; text refuses it at the byte after the key
      {R"({"id":"a","id":"b"})", card_with(R"({"id":"b"})"), "error: duplicate field `id` at line 1 column 15"},
      // a parsed value visits keys in byte order, text in document order
      {R"({"name":1,"color":2})", "error: invalid type: integer `2`, expected a string",
       "error: invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"tags": 1, "emoji": 2})", "error: invalid type: integer `2`, expected a string",
       "error: invalid type: integer `1`, expected a sequence at line 1 column 11"},
      {R"({"tags":1,"name":2})", "error: invalid type: integer `2`, expected a string",
       "error: invalid type: integer `1`, expected a sequence"},
  };
  for (const RouteCase& c : cases) testing::expect_routes<Item>(c);
}

TEST(CardRead, EntryPointsAgree) {
  const std::string_view text = R"({"id":"x","triggers":[{"type":"raid","minViewers":5}],"look":{}})";
  auto by_arg = read_item_arg(*json::parse(text));
  auto by_owned = read_item_owned(*json::parse(text));
  json::TextReader reader(text);
  auto by_text = read_item_text(reader);
  ASSERT_TRUE(by_arg && by_owned && by_text);
  EXPECT_EQ(*by_arg, *by_owned);
  EXPECT_EQ(*by_arg, *by_text);
  EXPECT_EQ(std::get<trigger::Raid>(by_arg->triggers.at(0)).min_viewers, 5u);
  EXPECT_TRUE(by_arg->look.has_value());

  // The index equals the field's place in the array form. 18, one past the last field, means no
  // match, which is what a key in the wrong case gets.
  EXPECT_EQ(match_item_field("id"), 0u);
  EXPECT_EQ(match_item_field("look"), 9u);
  EXPECT_EQ(match_item_field("createdAt"), 17u);
  EXPECT_EQ(match_item_field("ID"), 18u);
  EXPECT_EQ(match_item_field("effect"), 18u);
  EXPECT_EQ(expecting_item(), "struct Item");
}

TEST(CardRead, TextStringsMustBeUtf8) {
  // The byte 0xFF cannot occur in UTF-8. This is an ordinary literal because a raw string would
  // keep \xff as four characters. The exact column is left open below.
  json::TextReader reader("{\"name\":\"\xff\"}");
  auto card = read_item_text(reader);
  ASSERT_FALSE(card);
  EXPECT_NE(card.error().text().find(" at line 1 column "), std::string::npos) << card.error().text();
}

}  // namespace
}  // namespace qb
