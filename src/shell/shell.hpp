#pragma once
// The application shell: the run function, start-up, the tray menu and the window events.

#include <memory>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "state/app_state.hpp"
#include "state/desktop.hpp"

namespace qb::shell {

// Builds and runs the application; returns the process exit code.
int run(int argc, char** argv);

// The tray menu for a language, the pause entry ticked as given.
std::vector<state::TrayMenuEntry> tray_menu(std::string_view language, bool paused);
// Rebuilds the tray menu in the saved language with the pause tick as the engine is.
void set_tray_language(const AppState& state, std::string_view language);
// Runs the tray entry with this id; unknown ids do nothing.
void on_tray_menu_event(const std::shared_ptr<AppState>& state, std::string_view id);
// A close request of the main window: hide it, and the first time say where the app went.
void on_main_window_close(state::Desktop& desktop);

inline constexpr const char* kTrayHint = "Quibbet is still running in the notification area";

}  // namespace qb::shell
