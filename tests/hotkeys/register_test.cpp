#include <gtest/gtest.h>

#include <mutex>

#include "engine/play.hpp"
#include "hotkeys/state_world.hpp"
#include "log/log.hpp"

namespace qb::hotkeys {
namespace {

// Cards and settings written straight to the store, then registered and pressed.
struct World : qb::testing::StateWorld {
  using StateWorld::StateWorld;
  void settings(const std::function<void(Settings&)>& change) { ASSERT_TRUE(store::modify_settings(*store, change)); }
  void card(std::string id, std::optional<std::string> hotkey, std::vector<std::string> tags = {}, bool shows = true) {
    Item c;
    c.id = id;
    c.name = "card " + id;
    c.hotkey = std::move(hotkey);
    c.tags = std::move(tags);
    if (shows) c.visual = VisualSpec{};
    else c.text = TextSpec{};
    ASSERT_TRUE(store::store_save_item(*store, c));
  }
  std::vector<engine::PlayLogEntry> activity() { return engine::engine_activity(*engine); }
};

TEST(RegisterHotkeys, ReportsEachFailingEntryUnderItsKey) {
  World w;
  w.card("clash", "Ctrl+Shift+Period");
  w.card("bare", "KeyK");
  w.card("f13", "F13");
  w.card("blank", "   ");
  w.card("none", std::nullopt);
  w.settings([](Settings& s) { s.random_hotkeys = {{"Alt+Digit1", ""}, {"  ", "x"}, {" Alt+Digit1 ", "memes"}}; });
  log::Capture cap;
  auto failed = register_hotkeys(w.state);
  EXPECT_EQ(failed, (std::vector<std::string>{"Ctrl+Shift+Period", "KeyK", "Alt+Digit1"}));
  EXPECT_EQ(status::status_snapshot(*w.hub).hotkey_errors,
            (status::HotkeyProblems{{"__random:2", "err.hotkey"}, {"bare", "err.hotkey"}, {"clash", "err.hotkey"}}));
  EXPECT_TRUE(
      cap.contains(log::Level::warn, "hotkey Ctrl+Shift+Period for card clash: already used by another shortcut"));
  EXPECT_TRUE(
      cap.contains(log::Level::warn, "hotkey KeyK for card bare: shortcut requires a modifier (except F1\u2013F24)"));
  EXPECT_TRUE(cap.contains(log::Level::warn, "random hotkey Alt+Digit1: already used by another shortcut"));
  EXPECT_EQ(w.desktop->keys.registered(), 3u);  // panic, F13, the first random entry
}

// A desktop that answers after the pass (the portal) and drops a shortcut then: the key is marked
// in the status as one that could not be bound, beside the pass's own problems.
TEST(RegisterHotkeys, ShortcutsTheDesktopDropsLaterAreMarkedLikeUnboundOnes) {
  World w;
  w.card("horn", "Alt+KeyH");
  w.card("bare", "KeyK");
  w.settings([](Settings& s) { s.pause_hotkey = "Alt+KeyP"; });
  EXPECT_EQ(register_hotkeys(w.state), (std::vector<std::string>{"KeyK"}));
  w.desktop->keys.drop_later({"Alt+KeyH", "Alt+KeyP"});
  EXPECT_EQ(status::status_snapshot(*w.hub).hotkey_errors,
            (status::HotkeyProblems{{"__pause", "err.hotkey"}, {"bare", "err.hotkey"}, {"horn", "err.hotkey"}}));
  // Bound again: only the pass's own problem is left.
  w.desktop->keys.drop_later({});
  EXPECT_EQ(status::status_snapshot(*w.hub).hotkey_errors, (status::HotkeyProblems{{"bare", "err.hotkey"}}));
}

TEST(RegisterHotkeys, HandlersActOnKeyDownOnly) {
  World w;
  w.card("horn", "Alt+KeyH");
  w.settings([](Settings& s) { s.pause_hotkey = "Alt+KeyP"; });
  EXPECT_TRUE(register_hotkeys(w.state).empty());

  EXPECT_TRUE(w.desktop->keys.press("Control+Shift+Period"));
  EXPECT_TRUE(w.desktop->keys.press("Control+Shift+Period", KeyState::released));
  EXPECT_EQ(w.tasks, 1);
  ASSERT_EQ(w.activity().size(), 1u);
  EXPECT_EQ(w.activity()[0].outcome, "stopped");

  w.desktop->keys.press("Alt+KeyP");
  EXPECT_TRUE(w.state->engine->is_paused());
  // While paused a card hotkey still asks, and the engine answers it.
  w.desktop->keys.press("Alt+KeyH");
  EXPECT_EQ(w.activity()[0].outcome, "paused");
  EXPECT_TRUE(std::holds_alternative<engine::HotkeySource>(w.activity()[0].source));
  w.desktop->keys.press("Alt+KeyP");
  EXPECT_FALSE(w.state->engine->is_paused());

  // Removing the pause hotkey: the old shortcut is gone after the next pass.
  w.desktop->keys.take("Alt+KeyH");
  register_hotkeys(w.state);
  EXPECT_EQ(status::status_snapshot(*w.hub).hotkey_errors, (status::HotkeyProblems{{"horn", "err.hotkey"}}));
  w.settings([](Settings& s) { s.pause_hotkey.reset(); });
  register_hotkeys(w.state);
  EXPECT_FALSE(w.desktop->keys.press("Alt+KeyP"));
}

// The plays a hotkey's card asked of the audio thread.
struct HeardAudio final : engine::AudioThread {
  std::mutex mu;
  std::vector<engine::DevicePlay> plays;
  Result<void> play(engine::DevicePlay p) override {
    std::lock_guard g(mu);
    plays.push_back(std::move(p));
    return {};
  }
  Result<void> stop(const std::string&) override { return {}; }
  Result<void> stop_all() override { return {}; }
};

// With no overlay page connected, a card's hotkey and a click on it are one rule of the engine's:
// the same sound on the speakers (the monitor's device, else the default output; nothing more
// when the sound goes to the stream device anyway) and the same answer in the activity entry,
// which the window shows alike for both.
TEST(RegisterHotkeys, ACardHotkeyOffStreamIsHeardAndToldAsAClickIs) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> settings;
    bool sound;
    std::optional<std::optional<std::string>> speakers;  // the device played on; none: nothing played
    const char* told;  // what the window is told: a click's answer, a hotkey's activity entry
  };
  const std::vector<Case> cases = {
      {"monitor off: the default output", [](Settings& s) { s.audio.monitor = false; }, true,
       std::optional<std::string>(), "offline:err.play.localOnly"},
      {"the chosen monitor",
       [](Settings& s) {
         s.audio.monitor = true;
         s.audio.monitor_device = "Desk";
       },
       true, std::optional<std::string>("Desk"), "offline:err.play.localOnly"},
      {"sound to the stream device: played there already",
       [](Settings& s) {
         s.audio.stream = StreamAudio::Device;
         s.audio.stream_device = "Cable";
       },
       true, std::nullopt, "offline:err.play.localOnly"},
      // Not on stream, and nothing to hear: told so, both ways.
      {"nothing to hear", [](Settings&) {}, false, std::nullopt, "offline"},
  };
  for (const auto& c : cases) {
    for (const bool hotkey : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (hotkey ? ", a hotkey" : ", a click"));
      auto audio = std::make_shared<HeardAudio>();
      World w(engine::AudioSpawner([audio] { return audio; }));
      w.settings(c.settings);
      Item card;
      card.id = "horn";
      card.name = "card horn";
      card.hotkey = "Alt+KeyH";
      card.visual = VisualSpec{};
      if (c.sound) card.sound = SoundSpec{"horn.wav", 1.0f, 0.0f, 0, std::nullopt, 1000};
      ASSERT_TRUE(store::store_save_item(*w.store, card));
      if (c.sound) qb::testing::write_file(w.store->media_dir() / "horn.wav", "x");
      ASSERT_TRUE(register_hotkeys(w.state).empty());
      std::string told;
      if (hotkey) {
        ASSERT_TRUE(w.desktop->keys.press("Alt+KeyH"));
        auto activity = w.activity();
        ASSERT_FALSE(activity.empty());
        EXPECT_TRUE(std::holds_alternative<engine::HotkeySource>(activity[0].source));
        told = activity[0].outcome + ":" + activity[0].detail;
      } else {
        told = w.state->plays->play_manual(card);
      }
      EXPECT_TRUE(told.starts_with(c.told)) << told;
      std::lock_guard g(audio->mu);
      std::vector<engine::DevicePlay> speakers;
      for (auto& p : audio->plays)
        if (!p.play_id) speakers.push_back(p);  // a play of the engine's own carries its id
      if (!c.speakers) {
        EXPECT_TRUE(speakers.empty());
        continue;
      }
      ASSERT_EQ(speakers.size(), 1u);
      EXPECT_EQ(speakers[0].device, *c.speakers);
      EXPECT_EQ(speakers[0].file.filename(), "horn.wav");
    }
  }
}

TEST(RegisterHotkeys, NoHotkeysClearsTheProblems) {
  World w;
  w.card("bare", "KeyK");
  register_hotkeys(w.state);
  ASSERT_FALSE(status::status_snapshot(*w.hub).hotkey_errors.empty());
  ASSERT_TRUE(store::store_delete_items(*w.store, {"bare"}));
  w.settings([](Settings& s) { s.panic_hotkey.reset(); });
  EXPECT_TRUE(register_hotkeys(w.state).empty());
  EXPECT_TRUE(status::status_snapshot(*w.hub).hotkey_errors.empty());
  EXPECT_EQ(w.desktop->keys.registered(), 0u);
}

TEST(RandomPlay, TheRandomHotkeyTrimsItsTagAndLogsAMiss) {
  World w;
  w.card("a", std::nullopt, {"memes"});
  w.settings([](Settings& s) {
    s.random_hotkeys = {{"Alt+Digit1", "  memes "}, {"Alt+Digit2", " "}, {"Alt+Digit3", "none"}};
  });
  register_hotkeys(w.state);
  w.desktop->keys.press("Alt+Digit1");
  w.desktop->keys.press("Alt+Digit2");
  EXPECT_EQ(w.activity().size(), 2u);
  log::Capture cap;
  w.desktop->keys.press("Alt+Digit3");
  EXPECT_TRUE(cap.contains(log::Level::warn, "random hotkey Some(\"none\"): no matching items"));
  random_hotkey_task(w.state, std::nullopt);  // no filter: card "a" plays
  EXPECT_EQ(w.activity().size(), 3u);
  item_hotkey_task(w.state, "gone");
  EXPECT_TRUE(cap.contains(log::Level::warn, "hotkey fire gone: unknown item gone"));
}

}  // namespace
}  // namespace qb::hotkeys
