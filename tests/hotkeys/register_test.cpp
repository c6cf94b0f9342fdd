#include <gtest/gtest.h>

#include "engine/play.hpp"
#include "hotkeys/state_world.hpp"
#include "log/log.hpp"

namespace qb::hotkeys {
namespace {

// Cards and settings written straight to the store, then registered and pressed.
struct World : qb::testing::StateWorld {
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
