// The record rules as a settings-shaped record meets them: per-record defaults built once,
// nested records with their own defaults, required keys, positions of the text route.
#include <gtest/gtest.h>

#include <cfloat>

#include "json/model.hpp"

namespace qb::json::testing {
namespace {

// Built once while the program starts and shared by the tests below, which copy it before making
// changes.
const Prefs kPrefs = [] {
  Prefs p = Record<Prefs>::defaults();
  return p;
}();

// "Language" with a capital is an unknown key, so that object counts as empty and gives the
// default record.
TEST(SettingsRules, EmptyAndUnknownKeysGiveTheDefaultRecordBuiltOncePerRead) {
  for (const char* text : {"{}", "[]", R"({"Language":"sv"})"}) {
    auto r = read_all<Prefs>(text);
    ASSERT_TRUE(r.value && r.text) << text;
    EXPECT_EQ(*r.value, kPrefs);
    EXPECT_EQ(*r.text, kPrefs);
  }
  // The counter runs on through the whole program, so the test looks at the difference and not at
  // the total. This read lacks many fields and has nested records in it, yet all the missing
  // fields share one default record.
  int before = prefs_defaults_built;
  ASSERT_TRUE(read_text<Prefs>(R"({"audio":{},"goals":[{"title":"t","amount":1}]})"));
  EXPECT_EQ(prefs_defaults_built - before, 1);
}

// Two sets of defaults meet here. When the key is absent, the outer default supplies the complete
// Audio with master 0.9. Once the key is present, even as {}, the outer value is dropped and
// Audio's own defaults fill the gaps: mode queue and master 0.5.
TEST(SettingsRules, NestedRecordsTakeTheirOwnDefaultsWhenPresent) {
  auto absent = read_text<Prefs>("{}").value();
  EXPECT_EQ(absent.audio.master, 0.9f);  // the whole nested record of the default
  auto present = read_all<Prefs>(R"({"audio":{}})");
  ASSERT_TRUE(present.value && present.text);
  EXPECT_EQ(present.text->audio, (Audio{.mode = Mode::queue, .master = 0.5f}));
  EXPECT_EQ(*present.value, *present.text);
  // The array form follows the same rule: one element sets the mode, and master comes from Audio's
  // own default of 0.5, not from the 0.9 of the outer record.
  auto arr = read_text<Prefs>(R"({"audio":["interrupt"]})").value();
  EXPECT_EQ(arr.audio, (Audio{.mode = Mode::interrupt, .master = 0.5f}));
}

// Both messages are spelled out in full because the routes can disagree on more than the position,
// as the entry with "tts" and "audio" shows.
TEST(SettingsRules, ExamplesWithPositions) {
  struct Case {
    const char* text;
    const char* value_error;
    const char* text_error;
  };
  // With "tts" before "audio" the text route stops at tts, which is a Sound, while the value route
  // takes the sorted order and stops at audio. A missing required key is noticed when its object
  // closes, so the column is one past the brace: in [{"amount":1}] under "goals" the brace is at
  // 22 and the error at 23. A goal has no defaults, so {} fails before the 5 after it is looked
  // at.
  const Case cases[] = {
      {R"({"overlayPort": 70000})", "invalid value: integer `70000`, expected u16",
       "invalid value: integer `70000`, expected u16 at line 1 column 22"},
      {R"({"overlayPort": -1})", "invalid value: integer `-1`, expected u16",
       "invalid value: integer `-1`, expected u16 at line 1 column 19"},
      {R"({"overlayPort": 7840.0})", "invalid type: floating point `7840.0`, expected u16",
       "invalid type: floating point `7840.0`, expected u16 at line 1 column 23"},
      {R"({"masterVolume": null})", "invalid type: null, expected f32",
       "invalid type: null, expected f32 at line 1 column 22"},
      {R"({"tts": 5, "audio": 5})", "invalid type: integer `5`, expected struct Audio",
       "invalid type: integer `5`, expected struct Sound at line 1 column 10"},
      {"5", "invalid type: integer `5`, expected struct Prefs",
       "invalid type: integer `5`, expected struct Prefs at line 1 column 1"},
      {R"({"goals":[["t"]]})", "invalid length 1, expected struct Goal with 2 elements",
       "invalid length 1, expected struct Goal with 2 elements at line 1 column 16"},
      {R"({"goals":[{"amount":1}]})", "missing field `title`", "missing field `title` at line 1 column 23"},
      {R"({"goals":[{}, 5]})", "missing field `title`", "missing field `title` at line 1 column 13"},
      {R"({"exempt":[{"sub":{}}]})", "invalid type: map, expected unit",
       "invalid type: map, expected unit at line 1 column 19"},
      {R"({"playMode":"Queue"})", "unknown variant `Queue`, expected one of `overlap`, `queue`, `interrupt`",
       "unknown variant `Queue`, expected one of `overlap`, `queue`, `interrupt` at line 1 column 20"},
  };
  for (const auto& c : cases) {
    auto r = read_all<Prefs>(c.text);
    EXPECT_EQ(error_text(r.value), c.value_error) << c.text;
    EXPECT_EQ(error_text(r.text), c.text_error) << c.text;
  }
}

// The second key fails at its colon, column 28. On the value route false shows that the later
// entry won, since keeping the first would have given true.
TEST(SettingsRules, RepeatedSwitch) {
  auto r = read_all<Prefs>(R"({"safeMode":true,"safeMode":false})");
  EXPECT_EQ(error_text(r.text), "duplicate field `safeMode` at line 1 column 28");
  ASSERT_TRUE(r.value);
  EXPECT_FALSE(r.value->safe_mode);
}

// An explicit null and a missing key are different for an optional field with a default: null
// empties the hotkey, while leaving the key out brings in "F12".
TEST(SettingsRules, NullClearsAnOptionalFieldThatHasADefault) {
  EXPECT_EQ(read_text<Prefs>(R"({"panicHotkey":null})")->panic_hotkey, std::nullopt);
  EXPECT_EQ(read_text<Prefs>(R"({})")->panic_hotkey, "F12");
  EXPECT_EQ(read_text<Prefs>(R"({"masterVolume":1})")->master_volume, 1.0f);
}

// The record has ten fields and the array eleven elements. The text route stops at the opening
// quote of the surplus one, and adding 1 turns its offset into a column.
TEST(SettingsRules, SurplusArrayElements) {
  std::string arr = R"(["sv",1,true,0.5,"queue",null,{},{},[],[],"extra"])";
  auto r = read_all<Prefs>(arr);
  EXPECT_EQ(error_text(r.value), "invalid length 11, expected fewer elements in array");
  EXPECT_EQ(error_text(r.text), "trailing characters at line 1 column " + std::to_string(arr.find("\"extra") + 1));
  // Exactly ten elements fit. The null in sixth place clears the hotkey as it does in object form,
  // and does not ask for the default "F12".
  auto ok = read_text<Prefs>(R"(["sv",1,true,0.5,"queue",null,{},{},["mod","vip"],[]])");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->exempt, (std::vector<Role>{Role::mod, Role::vip}));
  EXPECT_EQ(ok->panic_hotkey, std::nullopt);
}

// UINT64_MAX checks that unsigned integers are written digit for digit; a detour through a double
// would round it to 18446744073709551616. NaN becomes null in the compact text and in the tree.
TEST(SettingsRules, WrittenFormsAgree) {
  Prefs p = kPrefs;
  p.goals = {Goal{.title = "g", .amount = UINT64_MAX}};
  p.master_volume = std::numeric_limits<float>::quiet_NaN();
  std::string compact = write_compact(p);
  EXPECT_EQ(compact, R"({"language":"en","overlayPort":7840,"safeMode":false,"masterVolume":null,"playMode":"overlap",)"
                     R"("panicHotkey":"F12","audio":{"mode":"overlap","master":0.9},"tts":{"file":"","volume":0.8,)"
                     R"("startMs":0,"endMs":null},"exempt":[],"goals":[{"title":"g","amount":18446744073709551615}]})");
  // Both texts are parsed and written again, so differences in blanks and line breaks vanish and
  // the comparison is about content alone.
  EXPECT_EQ(to_compact(parse(write_pretty(p)).value()), to_compact(parse(compact).value()));
  EXPECT_TRUE(to_value(p).find("masterVolume")->is_null());
}

}  // namespace
}  // namespace qb::json::testing
