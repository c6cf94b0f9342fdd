// The whole record: shapes, value kinds and widths, missing and repeated keys, the order in
// which errors are met on each route, and the positions of text errors.
#include <cfloat>
#include <cmath>

#include "json/text_reader.hpp"
#include "store/settings/json_tables.hpp"
#include "support.hpp"

namespace qb::settings_test {
namespace {

using ReadRules = PinnedLocale;

// Three inputs give nothing: an object, an array, and an object with blanks inside and around it.
// read_all also checks that the value and text routes agree on them.
TEST_F(ReadRules, EmptyAndUnknownKeysGiveTheDefaultRecord) {
  const Settings defaults = default_settings();
  for (const char* input : {"{}", "[]", " \n{ } \r\n"}) EXPECT_EQ(read_all(input), defaults) << input;
  // Keys no field reads set no field; they are kept as read, to be written back.
  Settings unknown = read_all(R"({"Language":"de","MaxQueue":1,"x":{"y":[1,2]}})");
  // Language and MaxQueue differ from real keys in case alone and must leave those fields
  // untouched.
  EXPECT_EQ(fields_of(unknown), defaults);
  // fields_of cleared a copy, so the record itself still has its three unknown members.
  EXPECT_EQ(unknown.unknown.size(), 3u);
  EXPECT_EQ(unknown.unknown.at("MaxQueue"), json::Value(std::uint64_t{1}));
}

// The reader checks kind and width, not meaning: a queue of 0, a volume of 5 or -2 and the
// language xx are all stored.
TEST_F(ReadRules, ValuesAreKeptAsRead) {
  check_reads({
      {R"({"maxQueue":0})", [](Settings& s) { s.max_queue = 0; }},
      {R"({"overlayPort":80})", [](Settings& s) { s.overlay_port = 80; }},
      {R"({"overlayPort":65535})", [](Settings& s) { s.overlay_port = 65535; }},
      {R"({"viewerLimitSecs":4294967295})", [](Settings& s) { s.viewer_limit_secs = 4294967295u; }},
      {R"({"masterVolume":5})", [](Settings& s) { s.master_volume = 5.0f; }},
      {R"({"masterVolume":1})", [](Settings& s) { s.master_volume = 1.0f; }},
      {R"({"masterVolume":-2})", [](Settings& s) { s.master_volume = -2.0f; }},
      {R"({"masterVolume":0.1})", [](Settings& s) { s.master_volume = 0.1f; }},
      // Beyond the f32 range a volume saturates: an infinity would be written as null and the
      // next start would refuse the whole file.
      {R"({"masterVolume":1e39})", [](Settings& s) { s.master_volume = FLT_MAX; }},
      {R"({"masterVolume":-1e39})", [](Settings& s) { s.master_volume = -FLT_MAX; }},
      {R"({"panicHotkey":null})", [](Settings& s) { s.panic_hotkey.reset(); }},
      {R"({"panicHotkey":""})", [](Settings& s) { s.panic_hotkey = ""; }},
      {R"({"pauseHotkey":"F9","streamPresetSelected":""})",
       [](Settings& s) {
         s.pause_hotkey = "F9";
         s.stream_preset_selected = "";
       }},
      {R"({"language":"xx"})", [](Settings& s) { s.language = "xx"; }},
      {R"({"cooldownExemptRoles":[]})", [](Settings& s) { s.cooldown_exempt_roles.clear(); }},
      {R"({"cooldownExemptRoles":["mod","vip","vip"]})",
       [](Settings& s) {
         // A repeated role stays in the list twice, as the list is not treated as a set.
         s.cooldown_exempt_roles = {Role::Mod, Role::Vip, Role::Vip};
       }},
      {R"({"blockedUsers":["b","a","b",""]})",
       [](Settings& s) {
         s.blocked_users = {"b", "a", "b", ""};
       }},
      {R"({"tipsEnabled":true,"feedbackPromptDone":true,"playDay":"2026-12-15"})",
       [](Settings& s) {
         s.tips_enabled = true;
         s.feedback_prompt_done = true;
         s.play_day = "2026-12-15";
       }},
      {R"(["de",false,"id",1])",
       [](Settings& s) {
         // The array form follows the field order, so four elements set the first four fields and
         // the others keep their defaults.
         s.language = "de";
         s.share_usage_data = false;
         s.analytics_install = "id";
         s.overlay_port = 1;
       }},
  });
}

// Numbers with a point or an exponent count as floating point even when whole, so 7840.0 and 1e2
// are refused for integer fields. An integer outside the width fails by value: 65536 fills bytes
// 16 to 20 and is reported at 21. When nothing follows the scalar, the column stays at its last
// byte, 1 for 5 and 4 for null.
TEST_F(ReadRules, WrongKindsAndWidthsFail) {
  check_errors({
      {"5", "invalid type: integer `5`, expected struct Settings",
       "invalid type: integer `5`, expected struct Settings at line 1 column 1"},
      {"null", "invalid type: null, expected struct Settings",
       "invalid type: null, expected struct Settings at line 1 column 4"},
      {R"({"overlayPort": 70000})", "invalid value: integer `70000`, expected u16",
       "invalid value: integer `70000`, expected u16 at line 1 column 22"},
      {R"({"overlayPort":65536})", "invalid value: integer `65536`, expected u16",
       "invalid value: integer `65536`, expected u16 at line 1 column 21"},
      {R"({"overlayPort":-1})", "invalid value: integer `-1`, expected u16",
       "invalid value: integer `-1`, expected u16 at line 1 column 18"},
      {R"({"overlayPort":7840.0})", "invalid type: floating point `7840.0`, expected u16",
       "invalid type: floating point `7840.0`, expected u16 at line 1 column 22"},
      {R"({"maxQueue":1e2})", "invalid type: floating point `100.0`, expected u32",
       "invalid type: floating point `100.0`, expected u32 at line 1 column 16"},
      {R"({"viewerLimitSecs":4294967296})", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"viewerLimitSecs":"10"})", "invalid type: string \"10\", expected u32",
       "invalid type: string \"10\", expected u32 at line 1 column 24"},
      {R"({"masterVolume":null})", "invalid type: null, expected f32",
       "invalid type: null, expected f32 at line 1 column 21"},
      {R"({"masterVolume":"1"})", "invalid type: string \"1\", expected f32",
       "invalid type: string \"1\", expected f32 at line 1 column 20"},
      {R"({"language":null})", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 17"},
      {R"({"blockedUsers":[1]})", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 19"},
      {R"({"blockedUsers":null})", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"randomHotkeys":{}})", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence at line 1 column 18"},
      {R"({"safeMode":"true"})", "invalid type: string \"true\", expected a boolean",
       "invalid type: string \"true\", expected a boolean at line 1 column 19"},
  });
}

TEST_F(ReadRules, RoutesMeetErrorsInTheirOwnOrder) {
  // The value visits keys in byte order ("audio" first), the text in written order.
  check_errors({
      {R"({"tts": 5, "audio": 5})", "invalid type: integer `5`, expected struct AudioSettings",
       "invalid type: integer `5`, expected struct TtsSettings at line 1 column 10"},
  });
  // Positions count lines and bytes.
  EXPECT_EQ(text_error("{\n  \"maxQueue\": 1,\n  \"playMode\": \"Queue\"\n}"),
            "unknown variant `Queue`, expected one of `overlap`, `queue`, `interrupt` at line 3 column 22");
}

TEST_F(ReadRules, RepeatedKeysFailOnlyInText) {
  EXPECT_EQ(text_error(R"({"safeMode":true,"safeMode":false})"), "duplicate field `safeMode` at line 1 column 28");
  EXPECT_EQ(text_error(R"({"maxQueue":1,"maxQueue":2})"), "duplicate field `maxQueue` at line 1 column 25");
  // The parsed value kept the last of the two.
  EXPECT_EQ(value_error(R"({"safeMode":true,"safeMode":false})"), "");
  // read_all cannot be used here, because its text read would fail on the repeats.
  auto v = json::parse(R"({"maxQueue":1,"maxQueue":2,"safeMode":true,"safeMode":false})");
  ASSERT_TRUE(v);
  auto s = read_settings_arg(*v);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->max_queue, 2u);
  EXPECT_FALSE(s->safe_mode);
  // Unknown keys may repeat freely.
  EXPECT_EQ(text_error(R"({"x":1,"x":2})"), "");
}

// The array form with one element more than the record has keys.
std::string array_of_41() {
  const json::Value defaults = settings_to_value(default_settings());
  std::string text = "[";
  // The fold over the comma operator runs from left to right, so the elements are appended in
  // field order, the order in which the array form is read. The written record must hold the key
  // of each field, since the result of find is dereferenced at once.
  std::apply([&](const auto&... f) { ((text += json::to_compact(*defaults.find(f.key)) + ","), ...); },
             json::Record<Settings>::fields);
  // The last element left a comma behind it, so true follows as one more element.
  return text + "true]";
}

TEST_F(ReadRules, SurplusArrayElementsFail) {
  const std::string input = array_of_41();
  EXPECT_EQ(value_error(input), "invalid length 41, expected fewer elements in array");
  // This is the offset of the surplus true, counted from 0, so its column is one more. The byte
  // before it is a comma, which the last check cuts off before it closes the array after the
  // fortieth element.
  const std::size_t surplus = input.size() - std::string_view("true]").size();
  EXPECT_EQ(text_error(input), "trailing characters at line 1 column " + std::to_string(surplus + 1));
  // Forty elements read back as the record they were written from.
  EXPECT_EQ(read_all(input.substr(0, surplus - 1) + "]"), default_settings());
}

// read_settings_text works on a reader that the caller owns and stops after the record, so the
// caller can go on with what follows.
TEST_F(ReadRules, TextEntryPointsLeaveTheReaderAfterTheRecord) {
  json::TextReader reader(R"( {"maxQueue":3} [1])");
  auto s = read_settings_text(reader);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->max_queue, 3u);
  EXPECT_EQ(reader.peek(), '[');
  // A whole file allows only blanks after the record.
  EXPECT_EQ(text_error("{} \n\t"), "");
  EXPECT_EQ(text_error("{}\n x"), "trailing characters at line 2 column 2");
}

TEST_F(ReadRules, UnknownKeysArePassedOverWithoutTheNestingBudget) {
  // These are 300 arrays inside one another, all closed. maxQueue comes after them, so it is read
  // only if the reader finds the true end of the unknown value.
  std::string deep = std::string(300, '[') + std::string(300, ']');
  auto s = parse_settings_text(R"({"old":)" + deep + R"(,"maxQueue":4})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->max_queue, 4u);
}

TEST_F(ReadRules, MissingLanguageFollowsThePreferredLanguages) {
  // Inside namespace qb the name testing means qb::testing, not the namespace of GoogleTest. This
  // value replaces the unset LANGUAGE of the fixture. The list is tried in order: fil is passed
  // over and de_DE gives de.
  testing::ScopedEnv language("LANGUAGE", "fil:de_DE");
  EXPECT_EQ(read_all("{}").language, "de");
  // A language in the input wins over the environment.
  EXPECT_EQ(read_all(R"({"language":"fr"})").language, "fr");
  EXPECT_EQ(read_all("[]").language, "de");
}

TEST_F(ReadRules, RefusedArgumentNamesTheCommand) {
  // A default json::Value is null. The error of the read knows neither argument nor command, so
  // invalid_args puts both names in front of it.
  auto r = read_settings_arg(json::Value());
  ASSERT_FALSE(r);
  EXPECT_EQ(json::invalid_args("settings", "save_settings", r.error().text()),
            "invalid args `settings` for command `save_settings`: invalid type: null, expected struct Settings");
}

// The result is the place of the key in the field list, from 0 for the first to 39 for the last,
// and 40, the number of fields, when no key matches. Adding, removing or moving a field shifts
// these numbers and the meaning of the array form.
TEST_F(ReadRules, KeyLookupIsExact) {
  EXPECT_EQ(match_settings_field("language"), 0u);
  EXPECT_EQ(match_settings_field("tipsEnabled"), 29u);
  EXPECT_EQ(match_settings_field("feedbackPromptDone"), 39u);
  EXPECT_EQ(match_settings_field("MaxQueue"), 40u);
  EXPECT_EQ(match_settings_field(""), 40u);
}

}  // namespace
}  // namespace qb::settings_test
