// The parts of the record and the enumeration words, read inside a whole record as the
// store and the `save_settings` command read them.
#include "support.hpp"

namespace qb::settings_test {
namespace {

using Enumerations = PinnedLocale;
using Parts = PinnedLocale;

// Each input is read by value and by text, and both must give the default record changed as the
// lambda says. A word may stand as a string, or as an object whose one member has the word as its
// name and null as its value. The cases place these forms at the top level, inside a nested struct
// and as elements of a list, where the two may be mixed.
TEST_F(Enumerations, WordOrSingleNullMember) {
  check_reads({
      {R"({"playMode":"interrupt"})", [](Settings& s) { s.play_mode = PlayMode::Interrupt; }},
      {R"({"playMode":{"interrupt":null}})", [](Settings& s) { s.play_mode = PlayMode::Interrupt; }},
      {R"({"playMode":{ "overlap" : null }})", [](Settings& s) { s.play_mode = PlayMode::Overlap; }},
      {R"({"streamApp":"twitchstudio"})", [](Settings& s) { s.stream_app = StreamApp::TwitchStudio; }},
      {R"({"audio":{"stream":{"device":null}}})", [](Settings& s) { s.audio.stream = StreamAudio::Device; }},
      {R"({"stage":{"canvas":{"portrait":null},"tipLinkMode":"always"}})",
       [](Settings& s) {
         s.stage.canvas = StageCanvas::Portrait;
         s.stage.tip_link_mode = TipLinkMode::Always;
       }},
      {R"({"cooldownExemptRoles":["mod",{"vip":null},"sub"]})",
       [](Settings& s) {
         // The list keeps the order of the input, and the object form in the middle takes its
         // place like the strings around it.
         s.cooldown_exempt_roles = {Role::Mod, Role::Vip, Role::Sub};
       }},
  });
}

// The first message is that of the value routes, which know no position; the second is that of the
// text route. Matching is case-sensitive, so Queue fails where queue would pass. For a refused
// word or other scalar the column is the byte after it: in the first case "Queue" fills bytes 13
// to 19 and the error is at 20. A refused member name is reported at the colon after it, and a map
// met where unit is expected at its opening brace.
TEST_F(Enumerations, RefusedForms) {
  check_errors({
      {R"({"playMode":"Queue"})", "unknown variant `Queue`, expected one of `overlap`, `queue`, `interrupt`",
       "unknown variant `Queue`, expected one of `overlap`, `queue`, `interrupt` at line 1 column 20"},
      {R"({"playMode":""})", "unknown variant ``, expected one of `overlap`, `queue`, `interrupt`",
       "unknown variant ``, expected one of `overlap`, `queue`, `interrupt` at line 1 column 15"},
      {R"({"streamApp":"twitch"})",
       "unknown variant `twitch`, expected one of `obs`, `streamlabs`, `meld`, `xsplit`, `twitchstudio`, `other`",
       "unknown variant `twitch`, expected one of `obs`, `streamlabs`, `meld`, `xsplit`, `twitchstudio`, "
       "`other` at line 1 column 22"},
      {R"({"audio":{"stream":"Overlay"}})", "unknown variant `Overlay`, expected `overlay` or `device`",
       "unknown variant `Overlay`, expected `overlay` or `device` at line 1 column 29"},
      {R"({"stage":{"canvas":"Portrait"}})", "unknown variant `Portrait`, expected `landscape` or `portrait`",
       "unknown variant `Portrait`, expected `landscape` or `portrait` at line 1 column 30"},
      {R"({"cooldownExemptRoles":["Mod"]})", "unknown variant `Mod`, expected one of `sub`, `vip`, `mod`",
       "unknown variant `Mod`, expected one of `sub`, `vip`, `mod` at line 1 column 30"},
      // An unknown member name is refused whatever its value.
      {R"({"stage":{"tipLinkMode":{"on":null}}})",
       "unknown variant `on`, expected one of `off`, `afterAlerts`, `always`",
       "unknown variant `on`, expected one of `off`, `afterAlerts`, `always` at line 1 column 30"},
      {R"({"stage":{"tipLinkMode":{"afterAlerts":true}}})", "invalid type: boolean `true`, expected unit",
       "invalid type: boolean `true`, expected unit at line 1 column 44"},
      {R"({"stage":{"tipLinkMode":{"afterAlerts":0}}})", "invalid type: integer `0`, expected unit",
       "invalid type: integer `0`, expected unit at line 1 column 41"},
      // The settings take only null as the member value, unlike the roles of a trigger.
      {R"({"cooldownExemptRoles":[{"vip":{}}]})", "invalid type: map, expected unit",
       "invalid type: map, expected unit at line 1 column 32"},
      // Empty and two-member objects: the value route judges the size, the text route the
      // first member and then the character where the object should end.
      {R"({"playMode":{}})", "invalid value: map, expected map with a single key",
       "expected value at line 1 column 14"},
      {R"({"stage":{"canvas":{"landscape":null,"portrait":null}}})",
       "invalid value: map, expected map with a single key", "expected value at line 1 column 37"},
      {R"({"stage":{"canvas":{"foo":null,"landscape":null}}})", "invalid value: map, expected map with a single key",
       "unknown variant `foo`, expected `landscape` or `portrait` at line 1 column 26"},
      {R"({"playMode":null})", "invalid type: null, expected string or map", "expected value at line 1 column 13"},
      {R"({"playMode":1})", "invalid type: integer `1`, expected string or map", "expected value at line 1 column 13"},
      {R"({"playMode":true})", "invalid type: boolean `true`, expected string or map",
       "expected value at line 1 column 13"},
      {R"({"playMode":[]})", "invalid type: sequence, expected string or map", "expected value at line 1 column 13"},
  });
  // Only the text route can see a misspelt null.
  EXPECT_EQ(text_error(R"({"stage":{"tipLinkMode":{"afterAlerts":nul}}})").rfind("expected ident at line 1", 0), 0u);
  // The text stops after the null, which ends at byte 25, so the brace that must close the object
  // is missing. The end of input is reported at the last byte, not one past it.
  EXPECT_EQ(text_error(R"({"playMode":{"queue":null)"), "EOF while parsing an object at line 1 column 25");
}

// An empty object and an empty array both leave a struct at its defaults. In the array form the
// elements fill the fields in a fixed order, and a short array leaves the rest at their defaults.
TEST_F(Parts, AudioAndVoiceChat) {
  check_reads({
      {R"({"audio":{},"voiceChat":[]})", [](Settings&) {}},
      {R"({"voiceChat":[true,"Cable"]})",
       [](Settings& s) {
         // The first element is enabled and the second output_device, so a change in the field
         // order changes what an array means.
         s.voice_chat.enabled = true;
         s.voice_chat.output_device = "Cable";
       }},
      {R"({"audio":["device","Cable"]})",
       [](Settings& s) {
         s.audio.stream = StreamAudio::Device;
         s.audio.stream_device = "Cable";
       }},
      {R"({"audio":{"streamDevice":"","monitorDevice":null,"monitorVolume":2.5,"MonitorVolume":0,"volume":0}})",
       [](Settings& s) {
         // An empty string is stored as it is, not turned into null. The null for monitorDevice
         // reads without error and leaves the default. MonitorVolume and volume match no key, so
         // the 0 they carry must not reach monitor_volume.
         s.audio.stream_device = "";
         // The number passes through as written: the reader does not hold a volume to the range 0
         // to 1.
         s.audio.monitor_volume = 2.5f;
       }},
      {R"({"voiceChat":{"micDevice":" Mic ","micVolume":-1,"memeVolume":1}})",
       [](Settings& s) {
         // Blanks round a device name are kept and a volume below zero is accepted, as reading
         // neither trims nor clamps.
         s.voice_chat.mic_device = " Mic ";
         s.voice_chat.mic_volume = -1.0f;
         s.voice_chat.meme_volume = 1.0f;
       }},
  });
  // The first array has seven elements for six fields. The value route has the whole array at hand
  // and reports its length; the text route reads six and stops at the seventh, the 1 at byte 43,
  // as trailing characters. A whole struct refuses null, although some of its members accept it.
  check_errors({
      {R"({"audio":["overlay",null,true,null,0.5,[],1]})", "invalid length 7, expected fewer elements in array",
       "trailing characters at line 1 column 43"},
      {R"({"audio":{"streamDevice":5}})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 27"},
      {R"({"audio":{"monitorVolume":"0.5"}})", "invalid type: string \"0.5\", expected f32",
       "invalid type: string \"0.5\", expected f32 at line 1 column 32"},
      {R"({"audio":{"monitor":1}})", "invalid type: integer `1`, expected a boolean",
       "invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {R"({"audio":true})", "invalid type: boolean `true`, expected struct AudioSettings",
       "invalid type: boolean `true`, expected struct AudioSettings at line 1 column 14"},
      {R"({"voiceChat":null})", "invalid type: null, expected struct VoiceChatSettings",
       "invalid type: null, expected struct VoiceChatSettings at line 1 column 18"},
  });
  // Repeats are checked on the text route alone, as a parsed value no longer holds both members.
  // The error comes before the second value is read: the repeated name ends at byte 34, and the
  // colon at 35 is the position given.
  EXPECT_EQ(text_error(R"({"audio":{"monitor":true,"monitor":false}})"),
            "duplicate field `monitor` at line 1 column 35");
  EXPECT_EQ(text_error(R"({"voiceChat":{"micDevice":"a","micDevice":"b"}})"),
            "duplicate field `micDevice` at line 1 column 42");
}

// safeMargin is the first field, so a one-element array sets it alone. The expected record holds
// 0.1f, so both routes must read the number to exactly that float. Members of a rectangle that no
// field reads take part in the comparison, because fields_of clears the unknown members of the
// stage but not those in its avoid list; that is why the third expected rectangle carries Label.
TEST_F(Parts, Stage) {
  check_reads({
      {R"({"stage":[0.1]})", [](Settings& s) { s.stage.safe_margin = 0.1f; }},
      {R"({"stage":{"tipLinkMode":"off"}})", [](Settings& s) { s.stage.tip_link_mode = TipLinkMode::Off; }},
      {R"({"stage":{"safeMargin":-0.5,"previewBackground":"wall","previewImage":"data:image/png;base64,AA=="}})",
       [](Settings& s) {
         // A negative margin is accepted, and the two preview texts below are stored unchanged.
         s.stage.safe_margin = -0.5f;
         s.stage.preview_background = "wall";
         s.stage.preview_image = "data:image/png;base64,AA==";
       }},
      {R"({"stage":{"avoid":[{"x":0.1},[0.74,0.66,0.24,0.3,"cam"],{"w":-1,"Label":"x"}]}})",
       [](Settings& s) {
         // A key of another case is no field: kept, as a newer version's member is.
         s.stage.avoid = {Rect{0.1f, 0, 0, 0, ""}, Rect{0.74f, 0.66f, 0.24f, 0.3f, "cam"},
                          Rect{0, 0, -1, 0, "", "", json::Object{{"Label", json::Value("x")}}}};
       }},
  });
  // A rectangle has six fields, so in the seven-element case the text route stops at the 1 at byte
  // 37. A scalar in place of a rectangle is reported one byte after it, column 21 for the 1 at
  // byte 20, and a map in place of the list at its opening brace, column 19.
  check_errors({
      {R"({"stage":{"avoid":[1]}})", "invalid type: integer `1`, expected struct Rect",
       "invalid type: integer `1`, expected struct Rect at line 1 column 21"},
      {R"({"stage":{"avoid":{}}})", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence at line 1 column 19"},
      {R"({"stage":{"avoid":[[0,0,0,0,"","a1",1]]}})", "invalid length 7, expected fewer elements in array",
       "trailing characters at line 1 column 37"},
      {R"({"stage":{"safeMargin":"0.1"}})", "invalid type: string \"0.1\", expected f32",
       "invalid type: string \"0.1\", expected f32 at line 1 column 29"},
      {R"({"stage":{"comboEnabled":null}})", "invalid type: null, expected a boolean",
       "invalid type: null, expected a boolean at line 1 column 30"},
      {R"({"stage":"none"})", "invalid type: string \"none\", expected struct StageSettings",
       "invalid type: string \"none\", expected struct StageSettings at line 1 column 16"},
  });
  // Repeats are found at this depth too: the second x fills bytes 27 to 29 and its colon is byte
  // 30.
  EXPECT_EQ(text_error(R"({"stage":{"avoid":[{"x":1,"x":2}]}})"), "duplicate field `x` at line 1 column 30");
}

// Unlike the settings structs above, a preset has required members, and its array form must have
// all seven elements. The last four may be null, and in the object form they may be left out.
TEST_F(Parts, StreamPresets) {
  check_reads({
      {R"({"streamPresets":[{"id":"a","name":"b","title":""},{"id":"a","name":"c","title":"t","items":null}]})",
       [](Settings& s) {
         // Both presets have the id a and both are kept, as reading does not look for repeated
         // ids. An items member of null equals one left out.
         s.stream_presets = {StreamPreset{"a", "b", "", {}, {}, {}, {}}, StreamPreset{"a", "c", "t", {}, {}, {}, {}}};
       }},
      {R"({"streamPresets":[["a","b","c",null,null,null,null]]})",
       [](Settings& s) {
         // Null in the last four places gives the same preset as an object without those members.
         s.stream_presets = {StreamPreset{"a", "b", "c", {}, {}, {}, {}}};
       }},
      {R"({"streamPresets":[["a","b","c",[],["g",0],"spicy",false]]})",
       [](Settings& s) {
         // Present but empty differs from absent: the empty items list, the goal of 0 and the
         // false at the end are stored as values, not as null. The goal may itself be an array,
         // title first and amount second.
         s.stream_presets = {
             StreamPreset{"a", "b", "c", std::vector<std::string>{}, StreamGoal{"g", 0}, "spicy", false}};
       }},
      {R"({"streamPresets":[{"Title":"x","id":"a","name":"b","title":"t","items":["m","m"],"goal":{"amount":18446744073709551615,"title":"g"},"approveMessages":true}]})",
       [](Settings& s) {
         // The amount is the largest unsigned 64-bit number and must come through without
         // rounding, which a double could not do. The goal's members may come in either order,
         // repeated items are kept, and Title, which differs from title in case, does not replace
         // it.
         s.stream_presets = {StreamPreset{
             "a", "b", "t", std::vector<std::string>{"m", "m"}, StreamGoal{"g", 18446744073709551615u}, {}, true}};
       }},
  });
  // `{"id":"a","name":"b","title":"","goal":` and the goal: the goal starts at column 58.
  auto with_goal = [](const char* goal) {
    // The closing text ends the preset, the list and the record, so there is a byte after the goal
    // for an error to point at: {} fills bytes 58 and 59 and its error is at 60.
    return std::string(R"({"streamPresets":[{"id":"a","name":"b","title":"","goal":)") + goal + "}]}";
  };
  // The column is kept apart from the message, so a message shared by both routes is written once.
  struct GoalCase {
    const char* goal;
    const char* value_error;
    const char* text_error;  // the same as the value's when null
    int column;
  };
  // Of the two members missing from {}, title is named because it comes first. Whole amounts
  // written as 1.0 or 1e3 are refused, as they parse as floating point. So is
  // 18446744073709551616, one above the unsigned 64-bit maximum: it becomes floating point and
  // fails by type, while -1 stays an integer and fails by value. The surplus 2 in the last row
  // stands at byte 65.
  const GoalCase goal_cases[] = {
      {"{}", "missing field `title`", nullptr, 60},
      {R"({"title":"g"})", "missing field `amount`", nullptr, 71},
      {R"({"amount":1})", "missing field `title`", nullptr, 70},
      {R"({"title":"g","amount":-1})", "invalid value: integer `-1`, expected u64", nullptr, 82},
      {R"({"title":"g","amount":1.0})", "invalid type: floating point `1.0`, expected u64", nullptr, 83},
      {R"({"title":"g","amount":1e3})", "invalid type: floating point `1000.0`, expected u64", nullptr, 83},
      {R"({"title":"g","amount":"100"})", "invalid type: string \"100\", expected u64", nullptr, 85},
      {R"({"title":"g","amount":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64", nullptr, 100},
      {R"(["g"])", "invalid length 1, expected struct StreamGoal with 2 elements", nullptr, 63},
      {R"(["g",1,2])", "invalid length 3, expected fewer elements in array", "trailing characters", 65},
  };
  // The value route must give the bare message. The text route must give the same one with the
  // position added, unless the row names another, as the row with the surplus element does.
  for (const auto& c : goal_cases) {
    const std::string input = with_goal(c.goal);
    EXPECT_EQ(value_error(input), c.value_error) << input;
    EXPECT_EQ(text_error(input), std::string(c.text_error ? c.text_error : c.value_error) + " at line 1 column " +
                                     std::to_string(c.column))
        << input;
  }
  // Missing members are named in field order, so an empty object reports id and, once id is there,
  // name. A short array is refused after its closing bracket: ["a","b","c"] fills bytes 19 to 31,
  // hence column 32. With eight elements the text route stops at the eighth, byte 52.
  check_errors({
      {R"({"streamPresets":[{}]})", "missing field `id`", "missing field `id` at line 1 column 21"},
      {R"({"streamPresets":[{"id":"a"}]})", "missing field `name`", "missing field `name` at line 1 column 29"},
      {R"({"streamPresets":[{"id":"a","name":"b","title":"","items":[1]}]})",
       "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 61"},
      {R"({"streamPresets":[{"id":"a","name":"b","title":"","approveMessages":"true"}]})",
       "invalid type: string \"true\", expected a boolean",
       "invalid type: string \"true\", expected a boolean at line 1 column 75"},
      {R"({"streamPresets":[["a","b","c"]]})", "invalid length 3, expected struct StreamPreset with 7 elements",
       "invalid length 3, expected struct StreamPreset with 7 elements at line 1 column 32"},
      {R"({"streamPresets":[["a","b","c",null,null,null,null,1]]})",
       "invalid length 8, expected fewer elements in array", "trailing characters at line 1 column 52"},
      {R"({"streamPresets":[5]})", "invalid type: integer `5`, expected struct StreamPreset",
       "invalid type: integer `5`, expected struct StreamPreset at line 1 column 20"},
  });
}

// In ["","",false] the first two elements equal the defaults, so trune_player is the one field
// that differs. Names match by exact case, so Url leaves the url at its default. The currency
// keeps its blanks and its lower case, as no tidying is done while reading.
TEST_F(Parts, ServiceConnections) {
  check_reads({
      {R"({"twitch":[],"obs":{},"remote":[],"tips":{}})", [](Settings&) {}},
      {R"({"obs":{"url":""}})", [](Settings& s) { s.obs.url = ""; }},
      {R"({"obs":{"Url":"x","password":"pw"}})", [](Settings& s) { s.obs.password = "pw"; }},
      {R"({"tips":{"trunePlayer":false}})", [](Settings& s) { s.tips.trune_player = false; }},
      {R"({"tips":["","",false]})", [](Settings& s) { s.tips.trune_player = false; }},
      {R"({"tips":{"currency":" usd "}})", [](Settings& s) { s.tips.currency = " usd "; }},
      {R"({"twitch":[true]})", [](Settings& s) { s.twitch.enabled = true; }},
      {R"({"twitch":{"Enabled":true,"channel":"#Some"},"remote":{"enabled":true,"token":" "}})",
       [](Settings& s) {
         // enabled is not set here, because Enabled in the input is no field. The channel keeps
         // its # and its capital letter.
         s.twitch.channel = "#Some";
         // A token of one blank is accepted and stored, as the read checks that it is a string and
         // not what it holds.
         s.remote = RemoteSettings{true, " "};
       }},
  });
  // twitch has two fields and tips five, so the third and the sixth element are the surplus ones,
  // at bytes 20 and 29. The obs password refuses null, unlike the device names of audio, which
  // accept it. Numbers are not turned into strings, nor quoted words into booleans.
  check_errors({
      {R"({"twitch":[true,"",0]})", "invalid length 3, expected fewer elements in array",
       "trailing characters at line 1 column 20"},
      {R"({"tips":["","",true,true,"",1]})", "invalid length 6, expected fewer elements in array",
       "trailing characters at line 1 column 29"},
      {R"({"obs":{"password":null}})", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 24"},
      {R"({"tips":{"currency":978}})", "invalid type: integer `978`, expected a string",
       "invalid type: integer `978`, expected a string at line 1 column 24"},
      {R"({"twitch":{"enabled":"true"}})", "invalid type: string \"true\", expected a boolean",
       "invalid type: string \"true\", expected a boolean at line 1 column 28"},
      {R"({"remote":"tok"})", "invalid type: string \"tok\", expected struct RemoteSettings",
       "invalid type: string \"tok\", expected struct RemoteSettings at line 1 column 16"},
      {R"({"tips":5})", "invalid type: integer `5`, expected struct TipSettings",
       "invalid type: integer `5`, expected struct TipSettings at line 1 column 10"},
  });
  // The second currency fills bytes 25 to 34, so the text read stops at its colon, byte 35.
  EXPECT_EQ(text_error(R"({"tips":{"currency":"a","currency":"b"}})"),
            "duplicate field `currency` at line 1 column 35");
  EXPECT_EQ(text_error(R"({"obs":{"url":"a","url":"b"}})"), "duplicate field `url` at line 1 column 24");
}

// The remote settings can also be read alone from a parsed value, with the same messages as inside
// the whole record. They carry no position and do not say which argument was wrong.
TEST_F(Parts, RemoteSettingsArgument) {
  // The text must be valid JSON, because the parsed value is dereferenced for the read.
  auto read = [](const char* text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v);
    return read_remote_settings_arg(*v);
  };
  EXPECT_EQ(read("[true]"), (RemoteSettings{true, ""}));
  // The comparison is made without fields_of, so the kept member x counts too, with its 1 as an
  // unsigned 64-bit number. The missing enabled stays false.
  EXPECT_EQ(read(R"({"token":"t","x":1})"),
            (RemoteSettings{false, "t", json::Object{{"x", json::Value(std::uint64_t{1})}}}));
  EXPECT_EQ(read(R"([true,"t",1])").error().text(), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(read("null").error().text(), "invalid type: null, expected struct RemoteSettings");
}

// The limits for maxChars are those of its 32-bit type: 0 and 4294967295 are both accepted.
TEST_F(Parts, SpeechAndRandomHotkeys) {
  check_reads({
      {R"({"tts":{},"randomHotkeys":[[],{}]})",
       [](Settings& s) {
         // An empty array and an empty object each make one entry, so the list holds two default
         // hotkeys and is not empty.
         s.random_hotkeys = {RandomHotkey{}, RandomHotkey{}};
       }},
      {R"({"tts":[["w"],80]})",
       [](Settings& s) {
         // blocked_words comes first in the array form and max_chars second; the voice, left out
         // here, keeps its default.
         s.tts.blocked_words = {"w"};
         s.tts.max_chars = 80;
       }},
      {R"({"tts":{"maxChars":0,"Voice":"x","blockedWords":["a","a",""]}})",
       [](Settings& s) {
         // Zero is stored as zero and does not fall back to the default. Repeated and empty words
         // stay in the list.
         s.tts.max_chars = 0;
         s.tts.blocked_words = {"a", "a", ""};
       }},
      {R"({"tts":{"maxChars":4294967295}})", [](Settings& s) { s.tts.max_chars = 4294967295u; }},
      {R"({"randomHotkeys":[["F1"],{"tag":" Fun ","hotkey":"F2"}]})",
       [](Settings& s) {
         // hotkey is first in the array form, and the missing tag becomes an empty string. In the
         // object form the order of the members does not matter.
         s.random_hotkeys = {RandomHotkey{"F1", ""}, RandomHotkey{"F2", " Fun "}};
       }},
  });
  // 4294967296 is one more than 32 bits can hold. It still parses as an integer, so the message
  // speaks of its value, while 120.0 is floating point and fails by type though it is whole. tts
  // has three fields, so the text route stops at the fourth element, byte 17.
  check_errors({
      {R"({"tts":{"maxChars":4294967296}})", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"tts":{"maxChars":-1}})", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"tts":{"maxChars":120.0}})", "invalid type: floating point `120.0`, expected u32",
       "invalid type: floating point `120.0`, expected u32 at line 1 column 25"},
      {R"({"tts":{"voice":null}})", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 21"},
      {R"({"tts":{"blockedWords":null}})", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 28"},
      {R"({"tts":[[],1,"",1]})", "invalid length 4, expected fewer elements in array",
       "trailing characters at line 1 column 17"},
      {R"({"tts":"x"})", "invalid type: string \"x\", expected struct TtsSettings",
       "invalid type: string \"x\", expected struct TtsSettings at line 1 column 11"},
      {R"({"randomHotkeys":[5]})", "invalid type: integer `5`, expected struct RandomHotkey",
       "invalid type: integer `5`, expected struct RandomHotkey at line 1 column 20"},
      {R"({"randomHotkeys":[{"tag":7}]})", "invalid type: integer `7`, expected a string",
       "invalid type: integer `7`, expected a string at line 1 column 27"},
  });
  EXPECT_EQ(text_error(R"({"tts":{"maxChars":1,"maxChars":2}})"), "duplicate field `maxChars` at line 1 column 32");
  // Structs inside a list are checked in the same way: the second hotkey fills bytes 33 to 40 and
  // its colon is byte 41.
  EXPECT_EQ(text_error(R"({"randomHotkeys":[{"hotkey":"a","hotkey":"b"}]})"),
            "duplicate field `hotkey` at line 1 column 41");
}

}  // namespace
}  // namespace qb::settings_test
