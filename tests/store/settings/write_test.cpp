// The three written forms of the record and reading them back.
#include <cfloat>
#include <cmath>

#include "json/write.hpp"
#include "support.hpp"

namespace qb::settings_test {
namespace {

using Writers = PinnedLocale;

// Every key of the default record in table order, with the defaults the record tables give.
constexpr std::string_view kDefaultCompact =
    R"({"language":"en","shareUsageData":true,"analyticsInstall":"","overlayPort":7840,)"
    R"("audio":{"stream":"overlay","streamDevice":null,"monitor":true,"monitorDevice":null,"monitorVolume":0.6,)"
    R"("serverNames":[]},)"
    R"("masterVolume":0.8,"playMode":"queue","maxQueue":20,"panicHotkey":"CmdOrCtrl+Shift+Period",)"
    R"("pauseHotkey":null,"randomHotkeys":[],"twitch":{"enabled":false,"channel":""},)"
    R"("obs":{"url":"ws://127.0.0.1:4455","password":""},"remote":{"enabled":false,"token":""},)"
    R"("freesoundKey":"","giphyKey":"","blockedUsers":[],"safeMode":false,"viewerLimitSecs":10,)"
    R"("cooldownExemptRoles":["mod"],"tts":{"blockedWords":[],"maxChars":120,"voice":""},)"
    R"("tips":{"streamelementsToken":"","streamlabsToken":"","trunePlayer":true,"truneTts":true,"currency":""},)"
    R"("voiceChat":{"enabled":false,"outputDevice":null,"micDevice":null,"micVolume":1.0,"memeVolume":0.6},)"
    R"("checkUpdates":true,"maxClipSecs":20,"starterSeeded":false,"packsRevision":"","packCleanup":"",)"
    R"("onboarded":false,"tipsEnabled":false,"launchAtLogin":false,)"
    R"("stage":{"safeMargin":0.05,"avoid":[],"previewBackground":"obs","previewImage":null,"canvas":"landscape",)"
    R"("comboEnabled":true,"tipLinkMode":"afterAlerts","tipLinkQr":false,"credit":false},)"
    R"("streamApp":"obs","streamPresets":[],"streamPresetSelected":null,"streamsEnded":0,"activeDays":0,)"
    R"("playDay":"","playDayPlays":0,"feedbackPromptDone":false})";

// The buffer starts empty, so the result is exactly what this one call wrote.
std::string compact(const Settings& s) {
  std::string out;
  write_settings_json(s, out);
  return out;
}

// Reading an empty object must give the defaults, so the text written back has to match the
// constant byte for byte. In the last check the expected text is that constant without its closing
// brace, then the unknown key and a new brace.
TEST_F(Writers, EmptyObjectIsWrittenWithAllFortyKeys) {
  EXPECT_EQ(compact(read_all("{}")), kDefaultCompact);
  // Only top-level members are counted: `audio` with its six nested keys is one of the forty.
  EXPECT_EQ(settings_to_value(default_settings()).as_object().size(), 40u);
  // Keys in another order are written back in table order, and keys of no table after them.
  EXPECT_EQ(compact(read_all(R"({"zzz":1,"maxQueue":20,"language":"en"})")),
            std::string(kDefaultCompact.substr(0, kDefaultCompact.size() - 1)) + ",\"zzz\":1}");
}

TEST_F(Writers, PrettyLayout) {
  Settings s = default_settings();
  // The default `avoid` list is empty, so one entry is added to show an object inside an array
  // inside an object. Its whole numbers 0 and 1 must come out as 0.0 and 1.0.
  s.stage.avoid.push_back(Rect{0.1f, 0, 0.5f, 1, "cam"});
  const std::string pretty = settings_json_pretty(s);
  // `rfind` with position 0 can match only at the very start, so this is a prefix check and 0 is
  // the only passing result.
  EXPECT_EQ(pretty.rfind("{\n  \"language\": \"en\",\n  \"shareUsageData\": true,\n", 0), 0u);
  // An empty list stays on one line instead of opening an indented block.
  EXPECT_NE(pretty.find("\n  \"randomHotkeys\": [],\n"), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"stage\": {\n    \"safeMargin\": 0.05,\n    \"avoid\": [\n      {\n"
                        "        \"x\": 0.1,\n        \"y\": 0.0,\n        \"w\": 0.5,\n        \"h\": 1.0,\n"
                        "        \"label\": \"cam\"\n      }\n    ],\n    \"previewBackground\": \"obs\",\n"),
            std::string::npos);
  // The text ends at the brace, with no newline after it.
  EXPECT_TRUE(pretty.ends_with("\n  \"feedbackPromptDone\": false\n}"));
  // The writer entry point writes at the writer's depth into the caller's buffer.
  std::string out = "x";
  auto writer = json::TextWriter::pretty(out);
  write_settings_json_pretty(s, writer);
  // The "x" put in beforehand must survive: the writer appends and does not clear the buffer.
  EXPECT_EQ(out, "x" + pretty);
}

TEST_F(Writers, FloatsAndOptionalTexts) {
  Settings s = default_settings();
  // JSON has no number for NaN or infinity, so both have to be written as null.
  s.master_volume = NAN;
  s.audio.monitor_volume = INFINITY;
  s.panic_hotkey.reset();
  // Very small and very large floats switch to exponent form: this one is expected as 1e-7,
  // without zero padding, and the 2.5e13f below as 2.5e+13, with a plus sign.
  s.stage.safe_margin = 1e-7f;
  s.voice_chat.mic_volume = 2.5e13f;
  const std::string text = compact(s);
  EXPECT_NE(text.find(R"("masterVolume":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("monitorVolume":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("panicHotkey":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("safeMargin":1e-7,)"), std::string::npos);
  EXPECT_NE(text.find(R"("micVolume":2.5e+13,)"), std::string::npos);
  EXPECT_NE(settings_json_pretty(s).find("\"masterVolume\": null,"), std::string::npos);

  const json::Value v = settings_to_value(s);
  EXPECT_TRUE(v.find("masterVolume")->is_null());
  EXPECT_TRUE(v.find("panicHotkey")->is_null());
  // A fresh default record is needed here, because `s` now holds NaN as its master volume.
  const json::Value d = settings_to_value(default_settings());
  // The value form holds the exact f32 value, widened.
  EXPECT_EQ(d.find("masterVolume")->as_f64(), static_cast<double>(0.8f));
  // 0.8f is not exactly 0.8, and widening it to a double exposes the difference. The direct
  // writers print the same field as 0.8, so the two texts differ although they stand for the same
  // float.
  EXPECT_EQ(json::to_compact(*d.find("masterVolume")), "0.800000011920929");
  EXPECT_EQ(d.find("overlayPort")->as_u64(), 7840u);
  EXPECT_EQ(d.find("audio")->find("stream")->as_string(), "overlay");
  EXPECT_TRUE(d.find("stage")->find("previewImage")->is_null());
}

// A record with every field away from its default.
Settings full_record() {
  Settings s;
  s.language = "sv";
  s.share_usage_data = false;
  s.analytics_install = "6f1c0c8e-1f0e-4c55-9a43-3d1ab0e6b1a2";
  s.overlay_port = 65535;
  // The quotes in the device name need escaping, both as a device and in the list of names. The
  // monitor device is present but empty, which must not come back as null.
  s.audio = AudioSettings{StreamAudio::Device, "Cable \"A\"", false, "", 0.35f, {{"Cable \"A\"", "cable_a", false}}};
  // The largest finite float. NaN or infinity would be written as null, and the number would be
  // lost on the way back.
  s.master_volume = FLT_MAX;
  s.play_mode = PlayMode::Interrupt;
  // The largest unsigned 32-bit value; a reader going through a signed 32-bit integer would not
  // return it.
  s.max_queue = 4294967295u;
  // This hotkey has a default, so here the empty optional is the changed value.
  s.panic_hotkey.reset();
  s.pause_hotkey = "CmdOrCtrl+P";
  s.random_hotkeys = {RandomHotkey{"F1", "fun"}, RandomHotkey{"", ""}};
  s.twitch = TwitchSettings{true, "some"};
  // A backslash, a newline, a tab and the control character 0x01 cannot stand raw in a JSON
  // string, so each must be escaped and restored.
  s.obs = ObsSettings{"", "p\\w\n\t\x01"};
  s.remote = RemoteSettings{true, "tok"};
  s.freesound_key = "fk";
  s.giphy_key = "gk";
  // The repeated "a" must be kept, and the last name joins a two-byte and a four-byte UTF-8
  // character.
  s.blocked_users = {"a", "a", "\xC3\xA9\xF0\x9F\x94\x94"};
  s.safe_mode = true;
  s.viewer_limit_secs = 0;
  // Order and the repeated role both have to survive; reading them into a set would fail the
  // comparison.
  s.cooldown_exempt_roles = {Role::Sub, Role::Vip, Role::Mod, Role::Mod};
  s.tts = TtsSettings{{"x", ""}, 0, "Voice"};
  s.tips = TipSettings{"se", "sl", false, false, "SEK"};
  s.voice_chat = VoiceChatSettings{true, "Out", "Mic", 2.0f, 1e-7f};
  s.check_updates = false;
  s.max_clip_secs = 1;
  s.starter_seeded = true;
  s.packs_revision = "r2";
  s.pack_cleanup = "done";
  s.onboarded = true;
  s.tips_enabled = true;
  s.launch_at_login = true;
  s.stage = StageSettings{-0.5f,
                          {Rect{0.74f, 0.66f, 0.24f, 0.3f, "cam"}, Rect{}},
                          "image",
                          "stage-background-ab.jpg",
                          StageCanvas::Portrait,
                          false,
                          TipLinkMode::Always,
                          true,
                          true};
  s.stream_app = StreamApp::Other;
  // The goal is the largest unsigned 64-bit value, which a double cannot hold exactly, so it must
  // stay an integer all the way. The second preset leaves its last four members empty.
  s.stream_presets = {StreamPreset{"id1", "n", "", std::vector<std::string>{"m1"},
                                   StreamGoal{"g", 18446744073709551615u}, "high", false},
                      StreamPreset{"id2", "n2", "t", {}, {}, {}, {}}};
  s.stream_preset_selected = "id2";
  s.streams_ended = 3;
  s.active_days = 2;
  s.play_day = "2026-12-15";
  s.play_day_plays = 5;
  s.feedback_prompt_done = true;
  return s;
}

TEST_F(Writers, EveryFormReadsBackUnchanged) {
  const Settings s = full_record();
  // The third text carries floats as widened doubles, such as 0.3499999940395355 for 0.35f.
  // Widening is exact, so narrowing on reading gives the same float again.
  for (const std::string& text : {compact(s), settings_json_pretty(s), json::to_compact(settings_to_value(s))}) {
    EXPECT_EQ(read_all(text), s) << text;
  }
  // The defaults go through as well, since their empty lists and null devices are not all covered
  // by the full record.
  const Settings d = default_settings();
  EXPECT_EQ(read_all(compact(d)), d);
  EXPECT_EQ(read_all(settings_json_pretty(d)), d);
}

}  // namespace
}  // namespace qb::settings_test
