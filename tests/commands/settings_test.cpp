/*
 * Saves edited settings through the command router and checks both the answer and the side
 * effects: tray language, change signals, settings events, hotkey registration and launch at
 * login. Each test takes the stored record, changes a few members and sends the whole record back,
 * then reads what the fakes in CommandWorld recorded. The later tests make the launch-at-login
 * step fail, with and without the follow-up write failing too, and cover the remote token and a
 * malformed record.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/command_world.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "store/settings/settings_json.hpp"

namespace qb::commands {
namespace {

using testing::CommandWorld;

json::Value parsed(const std::string& text) { return *json::parse(text); }

class SettingsCommands : public ::testing::Test {
 protected:
  // The stored settings as JSON with `change` applied to the named top-level or dotted member.
  std::string edited(const std::function<void(json::Value&)>& change) {
    // Starts from what the store holds now, so only the members touched by the change differ, and
    // a second call in one test builds on the first save.
    json::Value v = settings_to_value(store::store_get_settings(*w.store));
    change(v);
    return R"({"settings":)" + json::to_compact(v) + "}";
  }
  std::vector<std::string> changed_signals() {
    std::vector<std::string> out;
    // rfind with position 0 matches only at the start, so this is a prefix test.
    for (auto& s : w.signals->signals())
      if (s.rfind("settings.changed", 0) == 0) out.push_back(s);
    return out;
  }
  CommandWorld w;
};

TEST_F(SettingsCommands, ALanguageChangeRelabelsTheTrayAndIsReportedOnce) {
  auto a = w.call("save_settings", edited([](json::Value& v) { v["language"] = "de"; }));
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(parsed(a.value)["saved"]["language"].as_string(), "de");
  EXPECT_EQ(parsed(a.value)["hotkeyProblems"], json::Value::object());
  EXPECT_EQ(w.tray_languages, std::vector<std::string>{"de"});
  EXPECT_EQ(changed_signals(), std::vector<std::string>{R"(settings.changed {"key":"language","value":"de"})"});
  ASSERT_EQ(w.desktop->events.count("settings"), 1u);
  EXPECT_EQ(parsed(w.desktop->events.payloads("settings")[0])["language"].as_string(), "de");
}

TEST_F(SettingsCommands, OnlyWatchedKeysAreReportedAndAnUnchangedSaveStillEmits) {
  // Taken as a baseline, since calls made before this point may already have been counted. The
  // save below must add exactly one, even though nothing in the record changes.
  int passes = w.desktop->keys.unregister_calls();
  ASSERT_TRUE(w.call("save_settings", edited([](json::Value&) {})).ok);
  EXPECT_TRUE(changed_signals().empty());
  EXPECT_TRUE(w.tray_languages.empty());
  EXPECT_EQ(w.desktop->events.count("settings"), 1u);
  EXPECT_EQ(w.desktop->keys.unregister_calls(), passes + 1);

  // Two members change but one signal is expected: overlayPort is stored without being reported,
  // while the nested canvas is reported under its dotted key.
  ASSERT_TRUE(w.call("save_settings", edited([](json::Value& v) {
                       v["overlayPort"] = 7841;
                       v["stage"]["canvas"] = "portrait";
                     }))
                  .ok);
  auto signals = changed_signals();
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0], R"(settings.changed {"key":"stage.canvas","value":"portrait"})");
}

TEST_F(SettingsCommands, TurningUsageDataOffSwitchesTheRecorderBeforeTheSignals) {
  // All three changes go in one save. onboarded still reaches the fake while its signal list stays
  // empty, so it does not travel as one of those signals.
  ASSERT_TRUE(w.call("save_settings", edited([](json::Value& v) {
                       v["shareUsageData"] = false;
                       v["safeMode"] = true;
                       v["onboarded"] = true;
                     }))
                  .ok);
  EXPECT_EQ(w.signals->switches(), std::vector<bool>{false});
  EXPECT_TRUE(w.signals->signals().empty()) << "signals offered after the switch are dropped";
  EXPECT_TRUE(w.signals->onboarded());
}

TEST_F(SettingsCommands, APauseHotkeyHeldElsewhereIsAProblem) {
  // Marks the combination as held by someone else. The save still succeeds, and the clash comes
  // back in the answer under the key __pause.
  w.desktop->keys.take("Alt+KeyP");
  auto a = w.call("save_settings", edited([](json::Value& v) { v["pauseHotkey"] = "Alt+KeyP"; }));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(parsed(a.value)["hotkeyProblems"], parsed(R"({"__pause":"err.hotkey"})"));
}

TEST_F(SettingsCommands, ARefusedLaunchAtLoginIsStoredAsTheStateInForce) {
  // The refusal does not fail the command; it shows as launchAtLogin coming back false, in the
  // answer and in the store.
  w.desktop->autostart.refuse = true;
  auto a = w.call("save_settings", edited([](json::Value& v) { v["launchAtLogin"] = true; }));
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_FALSE(parsed(a.value)["saved"]["launchAtLogin"].as_bool());
  EXPECT_FALSE(store::store_get_settings(*w.store).launch_at_login);
  EXPECT_TRUE(changed_signals().empty()) << "the state in force did not change";

  w.desktop->autostart.refuse = false;
  a = w.call("save_settings", edited([](json::Value& v) { v["launchAtLogin"] = true; }));
  EXPECT_TRUE(parsed(a.value)["saved"]["launchAtLogin"].as_bool());
  EXPECT_TRUE(w.desktop->autostart.enabled);
}

// A launch-at-login plugin whose refusal also blocks the next settings write.
class BlockingAutostart final : public state::LaunchAtLoginPlugin {
 public:
  explicit BlockingAutostart(std::filesystem::path blocker) : blocker_(std::move(blocker)) {}
  Result<bool> is_enabled() override { return false; }
  Status enable() override {
    // Puts a directory where the settings write expects its temporary file, so that file cannot be
    // opened. The child entry keeps the directory non-empty, which a plain remove would not
    // delete.
    std::filesystem::create_directories(blocker_ / "x");
    return fail("refused");
  }
  Status disable() override { return {}; }

 private:
  std::filesystem::path blocker_;
};

// Replaces only the launch-at-login plugin and leaves the rest to the inner desktop, so its fakes
// keep recording. The plugin is held by reference and must outlive this object.
class DesktopWithAutostart final : public testing::ForwardingDesktop {
 public:
  DesktopWithAutostart(state::FakeDesktop& inner, state::LaunchAtLoginPlugin& autostart)
      : ForwardingDesktop(inner), autostart_(autostart) {}
  state::LaunchAtLoginPlugin& launch_at_login() override { return autostart_; }

 private:
  state::LaunchAtLoginPlugin& autostart_;
};

TEST_F(SettingsCommands, AFailedCorrectionStillAppliesTheSavedRecordAndAnswersTheError) {
  BlockingAutostart autostart(w.dir.path() / "settings.json.tmp");
  DesktopWithAutostart desktop(*w.desktop, autostart);
  w.state->app = &desktop;
  w.desktop->keys.take("Alt+KeyP");
  int passes = w.desktop->keys.unregister_calls();

  // The first write stores the record, then enable refuses and plants the directory, and the write
  // meant to set launchAtLogin back to false fails on it. That is why the stored flag stays true
  // here, unlike after a plain refusal.
  auto a = w.call("save_settings", edited([](json::Value& v) {
                    v["launchAtLogin"] = true;
                    v["shareUsageData"] = false;
                    v["language"] = "fr";
                    v["pauseHotkey"] = "Alt+KeyP";
                  }));
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.find("settings.json.tmp"), std::string::npos) << a.value;
  // The first save stands, and everything after it ran from that record.
  EXPECT_TRUE(store::store_get_settings(*w.store).launch_at_login);
  EXPECT_EQ(w.signals->switches(), std::vector<bool>{false});
  EXPECT_EQ(w.tray_languages, std::vector<std::string>{"fr"});
  EXPECT_EQ(w.desktop->events.count("settings"), 1u);
  EXPECT_EQ(w.desktop->keys.unregister_calls(), passes + 1);
  // The answer carries the write error, so the hotkey problem is read from the status hub instead.
  EXPECT_EQ(status::status_snapshot(*w.hub).hotkey_errors, (status::HotkeyProblems{{"__pause", "err.hotkey"}}));
  std::filesystem::remove_all(w.dir.path() / "settings.json.tmp");
}

TEST_F(SettingsCommands, ResetRemoteTokenDrawsANewTokenEachTime) {
  auto first = w.call("reset_remote_token");
  auto second = w.call("reset_remote_token");
  ASSERT_TRUE(first.ok && second.ok);
  auto t1 = parsed(first.value)["remote"]["token"].as_string();
  auto t2 = parsed(second.value)["remote"]["token"].as_string();
  EXPECT_EQ(t1.size(), store::kRemoteTokenLength);
  EXPECT_NE(t1, t2);
  EXPECT_EQ(w.desktop->events.count("settings"), 2u);
  // The second token must be the one stored, not just the one returned.
  EXPECT_EQ(parsed(w.call("get_settings").value)["remote"]["token"].as_string(), t2);
  EXPECT_TRUE(w.signals->signals().empty());
}

TEST_F(SettingsCommands, ABadRecordIsRefusedBeforeAnythingChanges) {
  auto a = w.call("save_settings", R"({"settings":{"language":5}})");
  EXPECT_FALSE(a.ok);
  // Only the start of the message is compared, so the wording of the type error after it is left
  // open.
  EXPECT_EQ(a.value.rfind(R"("invalid args `settings` for command `save_settings`: )", 0), 0u) << a.value;
  EXPECT_EQ(w.desktop->events.count("settings"), 0u);
}

}  // namespace
}  // namespace qb::commands
