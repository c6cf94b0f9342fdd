#pragma once
// The global hotkeys: one registration pass over the panic, pause, card and random hotkeys of the
// current settings and library, the handlers the plugin calls, and the blocking tasks they start,
// each a call into the play control.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hotkeys/shortcut.hpp"

namespace qb {
struct AppState;
}

namespace qb::hotkeys {

// Where handlers hand their work; setup installs the runtime's blocking pool. Until then each
// task gets a thread of its own, so a handler never waits for its task.
using TaskPool = std::function<void(std::function<void()>)>;
void set_hotkey_task_pool(TaskPool pool);

// Replaces every registration with the hotkeys of the current settings and library, publishes
// the problems as the status's `hotkeyErrors` and returns the texts that failed, in the order
// tried. Runs on the main thread; never fails as a whole.
std::vector<std::string> register_hotkeys(const std::shared_ptr<AppState>& state);

// Handlers: act on key-down only and hand their task to the pool.
void on_panic_hotkey(const std::shared_ptr<AppState>& state, KeyState key);
void on_pause_hotkey(const std::shared_ptr<AppState>& state, KeyState key);
void on_item_hotkey(const std::shared_ptr<AppState>& state, const std::string& item_id, KeyState key);
void on_random_hotkey(const std::shared_ptr<AppState>& state, const std::optional<std::string>& tag, KeyState key);

// Blocking tasks.
void stop_all_task(std::shared_ptr<AppState> state);
void toggle_pause_task(std::shared_ptr<AppState> state);
void item_hotkey_task(std::shared_ptr<AppState> state, std::string item_id);
void random_hotkey_task(std::shared_ptr<AppState> state, std::optional<std::string> tag);

}  // namespace qb::hotkeys
