/*
 * Turns the saved hotkey texts into shortcut registrations and carries each key press to a call on
 * the play control. register_hotkeys gathers the entries in the order panic, pause, cards, random,
 * gives them to one registration pass and publishes its problems to the status hub. A registered
 * handler passes the key state to its on_ function, which lets only key-down through and gives
 * hand_off a task that owns what it needs. The pool behind hand_off is shared by the whole process
 * under a mutex, so it can be replaced between presses.
 */
#include "hotkeys/register.hpp"

#include <mutex>
#include <thread>

#include "engine/control.hpp"
#include "engine/play.hpp"
#include "engine/state.hpp"
#include "hotkeys/pass.hpp"
#include "log/log.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "text/text.hpp"

namespace qb::hotkeys {

namespace {

std::mutex g_pool_mu;
TaskPool g_pool;

// Copies the pool under the lock but calls it outside, so a slow pool, or one that calls
// set_hotkey_task_pool, does not hold up or deadlock on g_pool_mu. The fallback thread is
// detached, so a task must own its data.
void hand_off(std::function<void()> task) {
  TaskPool pool;
  {
    std::lock_guard g(g_pool_mu);
    pool = g_pool;
  }
  if (pool) pool(std::move(task));
  else std::thread(std::move(task)).detach();
}

bool blank(const std::optional<std::string>& text) { return !text || text::trim(*text).empty(); }

std::string shown_tag(const std::optional<std::string>& tag) { return tag ? "Some(\"" + *tag + "\")" : "None"; }

}  // namespace

void set_hotkey_task_pool(TaskPool pool) {
  std::lock_guard g(g_pool_mu);
  g_pool = std::move(pool);
}

std::vector<std::string> register_hotkeys(const std::shared_ptr<AppState>& state) {
  const Settings settings = store::store_get_settings(*state->store);
  std::vector<HotkeyEntry> entries;

  // blank only decides whether a hotkey is set; the text itself goes on as stored, surrounding
  // spaces included.
  if (!blank(settings.panic_hotkey)) {
    const std::string text = *settings.panic_hotkey;
    entries.push_back({text, "__panic", [text](const std::string& why) { return "panic hotkey " + text + ": " + why; },
                       [state](const Shortcut&, KeyState k) { on_panic_hotkey(state, k); }, "Stop all"});
  }
  if (!blank(settings.pause_hotkey)) {
    const std::string text = *settings.pause_hotkey;
    entries.push_back({text, "__pause", [text](const std::string& why) { return "pause hotkey " + text + ": " + why; },
                       [state](const Shortcut&, KeyState k) { on_pause_hotkey(state, k); }, "Pause triggers"});
  }
  // Entries copy the text, id and name, because they outlive the reference to the items that this
  // callback gets.
  store::with_library(*state->store, [&](const std::vector<Item>& items) {
    for (const auto& card : items) {
      if (blank(card.hotkey)) continue;
      const std::string text = *card.hotkey;
      entries.push_back(
          {text, card.id,
           [text, name = card.name](const std::string& why) { return "hotkey " + text + " for " + name + ": " + why; },
           [state, id = card.id](const Shortcut&, KeyState k) { on_item_hotkey(state, id, k); }, "Play " + card.name});
    }
  });
  for (std::size_t i = 0; i < settings.random_hotkeys.size(); ++i) {
    const auto& entry = settings.random_hotkeys[i];
    std::string text = text::trim(entry.hotkey);
    if (text.empty()) continue;  // the index still counts the skipped entry
    std::string tag = text::trim(entry.tag);
    // An empty filter string would ask for cards with an empty tag, so a blank tag becomes no
    // filter at all.
    std::optional<std::string> filter = tag.empty() ? std::nullopt : std::optional<std::string>(tag);
    // With the texts F1, blank and F3 the ids are __random:0 and __random:2, so the number is the
    // position in the settings.
    entries.push_back({text, "__random:" + std::to_string(i),
                       [text](const std::string& why) { return "random hotkey " + text + ": " + why; },
                       [state, filter](const Shortcut&, KeyState k) { on_random_hotkey(state, filter, k); },
                       filter ? "Play a random card tagged " + *filter : "Play a random card"});
  }

  PassResult pass;
  // The desktop portal answers after the pass: what it refuses or drops later is marked the same way.
  auto later = [hub = state->status](HotkeyProblems problems) {
    status::status_set_hotkey_errors(*hub, std::move(problems));
  };
  // Without an app there is nothing to register with: pass stays as constructed and no text is
  // reported as failed.
  if (state->app) pass = run_registration_pass(state->app->shortcuts(), std::move(entries), std::move(later));
  // Also on an empty map: that clears the problems of the previous pass.
  status::status_set_hotkey_errors(*state->status, std::move(pass.problems));
  return std::move(pass.failed);
}

void on_panic_hotkey(const std::shared_ptr<AppState>& state, KeyState key) {
  if (key != KeyState::pressed) return;
  hand_off([state] { stop_all_task(state); });
}

void on_pause_hotkey(const std::shared_ptr<AppState>& state, KeyState key) {
  // Releases arrive here too; acting on both would toggle the pause twice for one press.
  if (key != KeyState::pressed) return;
  hand_off([state] { toggle_pause_task(state); });
}

void on_item_hotkey(const std::shared_ptr<AppState>& state, const std::string& item_id, KeyState key) {
  if (key != KeyState::pressed) return;
  // item_id is a reference that may be gone when the task runs, so the capture copies it.
  hand_off([state, item_id] { item_hotkey_task(state, item_id); });
}

void on_random_hotkey(const std::shared_ptr<AppState>& state, const std::optional<std::string>& tag, KeyState key) {
  if (key != KeyState::pressed) return;
  hand_off([state, tag] { random_hotkey_task(state, tag); });
}

void stop_all_task(std::shared_ptr<AppState> state) { state->plays->stop_all(); }

void toggle_pause_task(std::shared_ptr<AppState> state) { state->plays->toggle_pause(); }

void item_hotkey_task(std::shared_ptr<AppState> state, std::string item_id) {
  // Not on stream, the engine plays it on the speakers and its activity entry says so, which the
  // window shows as it shows a click's answer.
  auto r = state->plays->play_by_id(item_id, engine::HotkeySource{});
  // The handler does not wait for the task, so a failed play has no caller to go back to and is
  // logged here.
  if (!r) log::warn("hotkeys", "hotkey fire {}: {}", item_id, r.error().display());
}

void random_hotkey_task(std::shared_ptr<AppState> state, std::optional<std::string> tag) {
  auto r = state->plays->play_random(tag, engine::HotkeySource{});
  if (!r) log::warn("hotkeys", "random hotkey {}: {}", shown_tag(tag), r.error().display());
}

}  // namespace qb::hotkeys
