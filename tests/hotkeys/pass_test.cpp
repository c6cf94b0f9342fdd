/*
 * Runs whole registration passes against a fake plugin that records what is bound and can refuse.
 * A refused entry leaves three traces: its text in the failed list, its key among the problems and
 * a warning in the log, while the remaining entries are still bound. A new pass first drops what
 * the last one bound.
 */
#include <gtest/gtest.h>

#include "fakes/shortcuts.hpp"
#include "hotkeys/pass.hpp"
#include "log/log.hpp"

namespace qb::hotkeys {

namespace {
HotkeyEntry entry(std::string text, std::string key, int* fired = nullptr) {
  return HotkeyEntry{text, key, [text](const std::string& reason) { return "hotkey " + text + ": " + reason; },
                     [fired](const Shortcut&, KeyState s) {
                       // Counts presses only, so a press with its release adds one; a null counter
                       // is allowed.
                       if (fired && s == KeyState::pressed) ++*fired;
                     },
                     text};
}
}  // namespace

TEST(RegistrationPass, RecordsEachRefusalWithItsReason) {
  FakeShortcutPlugin plugin;
  // Held before the pass starts, so card-4 meets a key that is already taken.
  plugin.take("Control+Alt+KeyJ");
  log::Capture cap;
  int panic = 0;
  // Order matters: the first two texts both normalise to Control+Shift+Period, so the panic entry
  // wins and card-1 is refused.
  auto r = run_registration_pass(plugin, {
                                             entry("CmdOrCtrl+Shift+Period", "__panic", &panic),
                                             entry("Ctrl+Shift+Period", "card-1"),
                                             entry("KeyK", "card-2"),
                                             entry("F13", "card-3"),
                                             entry("Ctrl+Alt+KeyJ", "card-4"),
                                             entry("AltGr+KeyQ", "card-5"),
                                         });
  // Failed texts are listed as typed, not normalised, in entry order.
  EXPECT_EQ(r.failed, (std::vector<std::string>{"Ctrl+Shift+Period", "KeyK", "Ctrl+Alt+KeyJ", "AltGr+KeyQ"}));
  EXPECT_EQ(
      r.problems,
      (HotkeyProblems{
          {"card-1", "err.hotkey"}, {"card-2", "err.hotkey"}, {"card-4", "err.hotkey"}, {"card-5", "err.hotkey"}}));
  EXPECT_TRUE(cap.contains(log::Level::warn, "hotkey Ctrl+Shift+Period: already used by another shortcut"));
  EXPECT_TRUE(cap.contains(log::Level::warn, "hotkey KeyK: shortcut requires a modifier (except F1\u2013F24)"));
  EXPECT_TRUE(cap.contains(log::Level::warn, "hotkey Ctrl+Alt+KeyJ: already used by another program"));
  // Six entries less four refusals: Control+Shift+Period and F13.
  EXPECT_EQ(plugin.registered(), 2u);
  EXPECT_TRUE(plugin.press("Control+Shift+Period"));
  EXPECT_TRUE(plugin.press("Control+Shift+Period", KeyState::released));
  EXPECT_EQ(panic, 1);
}

TEST(RegistrationPass, ANewPassReplacesTheOldOneEvenWhenUnregisterFails) {
  FakeShortcutPlugin plugin;
  run_registration_pass(plugin, {entry("Alt+Digit1", "__pause")});
  EXPECT_TRUE(plugin.press("Alt+Digit1"));
  // A pass without entries still unregisters, so the old key no longer finds a handler.
  auto r = run_registration_pass(plugin, {});
  EXPECT_TRUE(r.problems.empty());
  EXPECT_FALSE(plugin.press("Alt+Digit1"));
  log::Capture cap;
  // The refusal ends up as a warning carrying the plugin's own reason.
  plugin.fail_next_unregister(true);
  run_registration_pass(plugin, {});
  EXPECT_TRUE(cap.contains(log::Level::warn, "unregistering global shortcuts failed: unregister refused"));
}

}  // namespace qb::hotkeys
