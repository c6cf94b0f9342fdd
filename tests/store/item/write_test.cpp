/*
 * Pins what the card writers put out, mostly character by character, since stored cards and their
 * readers depend on it. The same cards go through the compact text, the pretty text and the value
 * tree, which differ in key order and in how they hold floats. Further tests cover what is left
 * out: an unset look and the effect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "check.hpp"
#include "store/item/item_json.hpp"

namespace qb {
namespace {

// The writer appends to its target, so a fresh string is needed for the card to stand alone.
std::string compact(const Item& item) {
  std::string out;
  write_item_json(item, out);
  return out;
}

// The default card plus the shapes that matter for indentation: a filled list, an empty object and
// an object inside a list.
Item sample_card() {
  Item card = default_item();
  card.id = "x";
  card.tags = {"a"};
  card.look = Look{};
  card.triggers = {trigger::Cheer{100, std::nullopt}};
  return card;
}

TEST(CardWrite, DefaultCardCompact) {
  const std::string out = compact(default_item());
  EXPECT_EQ(out, R"({"id":"","name":"","emoji":"🔔","color":"yellow","tags":[],"favorite":false,"sound":null,)"
                 R"("visual":null,"text":null,"hotkey":null,"triggers":[],"cooldownSecs":10,"userCooldownSecs":60,)"
                 R"("license":null,"tts":null,"obsActions":[],"createdAt":0})");
  EXPECT_NE(out.find("\"emoji\":\"\xF0\x9F\x94\x94\""), std::string::npos);
  // Seventeen keys, because the unset look is missing rather than null; with a look there would be
  // eighteen.
  EXPECT_EQ(json::parse(out)->as_object().size(), 17u);

  std::string buffer = "[";
  write_item_json(default_item(), buffer);
  EXPECT_EQ(buffer, "[" + out);  // appended, not replaced
}

TEST(CardWrite, PrettyLibrary) {
  // Filled lists and objects put each entry on its own line, two spaces deeper; empty ones stay
  // closed on one line, as look and obsActions show.
  const std::string want = R"([
  {
    "id": "x",
    "name": "",
    "emoji": "🔔",
    "color": "yellow",
    "tags": [
      "a"
    ],
    "favorite": false,
    "sound": null,
    "visual": null,
    "text": null,
    "look": {},
    "hotkey": null,
    "triggers": [
      {
        "type": "cheer",
        "minBits": 100,
        "maxBits": null
      }
    ],
    "cooldownSecs": 10,
    "userCooldownSecs": 60,
    "license": null,
    "tts": null,
    "obsActions": [],
    "createdAt": 0
  }
])";
  EXPECT_EQ(write_library_json_pretty({sample_card()}), want);
  EXPECT_EQ(write_library_json_pretty({}), "[]");

  // the store's own loop over the cards gives the same text
  std::string out;
  // The array has to be opened on the same writer that gets the card, since the card's indentation
  // depends on how deep the writer already is.
  auto writer = json::TextWriter::pretty(out);
  writer.begin_array();
  write_item_json_pretty(sample_card(), writer);
  writer.end_array();
  EXPECT_EQ(out, want);
}

// Other unset parts, such as sound or text, are written as null. An unset look has no key at all,
// and a look with nothing set is an empty object, so the two states stay apart.
TEST(CardWrite, LookIsLeftOutOnlyWhenNone) {
  Item card = default_item();
  EXPECT_EQ(compact(card).find("look"), std::string::npos);
  EXPECT_EQ(item_to_value(card).find("look"), nullptr);
  card.look = Look{};
  EXPECT_NE(compact(card).find(R"("text":null,"look":{},"hotkey":null)"), std::string::npos);
  ASSERT_NE(item_to_value(card).find("look"), nullptr);
  EXPECT_EQ(*item_to_value(card).find("look"), json::Value::object());
}

// JSON has no infinity, so it becomes null. Floats are written with the few digits that identify
// them, 0.45 and not the longer double expansion, and whole ones keep their ".0".
TEST(CardWrite, NumbersAndTexts) {
  Item card = default_item();
  card.name = "a\"b\\c\nd\te\x01";
  card.created_at = -5;
  card.sound = SoundSpec{};
  card.sound->gain_db = std::numeric_limits<float>::infinity();
  card.visual = VisualSpec{};
  card.visual->y = 0.45f;
  card.visual->scale = 1.0f;
  card.triggers = {trigger::Tip{5.0, std::nullopt}};
  const std::string out = compact(card);
  EXPECT_NE(out.find(R"("name":"a\"b\\c\nd\te\u0001")"), std::string::npos) << out;
  // The closing brace in the pattern also proves that createdAt is the last key.
  EXPECT_NE(out.find(R"("createdAt":-5})"), std::string::npos);
  EXPECT_NE(out.find(R"("volume":0.8,"gainDb":null,)"), std::string::npos);
  EXPECT_NE(out.find(R"("position":"random","y":0.45,"scale":1.0,)"), std::string::npos);
  EXPECT_NE(out.find(R"({"type":"tip","minAmount":5.0,"maxAmount":null})"), std::string::npos);

  // The tree needs a name because sound refers into it; a temporary would be gone after the
  // statement.
  json::Value value = item_to_value(card);
  const json::Value& sound = *value.find("sound");
  EXPECT_TRUE(sound.find("gainDb")->is_null());
  // The tree stores the float widened to a double, so comparing with the literal 0.8 would fail
  // even though the text form shows 0.8.
  EXPECT_EQ(sound.find("volume")->as_f64(), static_cast<double>(0.8f));  // 0.800000011920929
  EXPECT_EQ(value.find("visual")->find("x"), nullptr);
  EXPECT_EQ(value.find("createdAt")->as_i64(), -5);
}

// The tree sorts its keys by byte, so color comes first, whereas the text form starts with id.
TEST(CardWrite, ValueFormKeepsByteOrderAndEveryKey) {
  json::Value value = item_to_value(default_item());
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.as_object()) keys.push_back(k);
  const std::vector<std::string> want{
      "color", "cooldownSecs", "createdAt", "emoji", "favorite", "hotkey",   "id",  "license",
      "name",  "obsActions",   "sound",     "tags",  "text",     "triggers", "tts", "userCooldownSecs",
      "visual"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(json::to_compact(write_text_spec_value(std::nullopt)), "null");
  EXPECT_EQ(json::to_compact(write_text_spec_value(default_text_spec())), R"({"style":"caption","template":"{user}"})");
}

TEST(CardWrite, EffectIsNeverWritten) {
  Item card = default_item();
  card.effect = TextEffect{"banner", "Thanks!", "ann", "$5", 5000, std::nullopt};
  Item copy = clone_item(card);
  // Shows first that the clone carries the effect; otherwise the equal outputs below would prove
  // nothing.
  EXPECT_TRUE(copy.effect);
  EXPECT_EQ(compact(copy), compact(default_item()));
  EXPECT_EQ(item_to_value(copy), item_to_value(default_item()));
}

TEST(CardWrite, CardList) {
  std::string out;
  write_items_json({default_item(), sample_card()}, out);
  auto back = read_library_text(out);
  ASSERT_TRUE(back) << back.error().text();
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(*back, (std::vector<Item>{default_item(), sample_card()}));
}

}  // namespace
}  // namespace qb
