#pragma once
// Start-up: opens the data store, builds the long-lived components and the shared state,
// starts the background tasks, registers hotkeys, builds the tray and shows the main window.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "shell/background.hpp"
#include "shell/gtk_host.hpp"
#include "state/app_state.hpp"
#include "state/launch_at_login.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"

namespace qb::shell {

struct SetupContext {
  std::shared_ptr<GtkDesktop> desktop;
  rt::Runtime& runtime;
  std::vector<std::string> args;
  std::unique_ptr<BackgroundTasks> tasks{};  // set by setup; the run function stops them at exit
};

// Setup's part that needs neither the windows nor the main loop, with all its file work: the
// data store and the packs, the long-lived components, the shared state (handed to `manage`)
// and the background tasks. The run function runs it on a thread of its own while the main
// loop loads the page.
Result<std::shared_ptr<AppState>> setup_services(SetupContext& ctx,
                                                 const std::function<void(std::shared_ptr<AppState>)>& manage);
// Puts the files the open moved aside as damaged into the status, for the window's notice.
void report_moved_aside(const store::Store& store, status::StatusHub& status);
// Brings the launch-at-login entry in line with the setting and stores the state in force. Never
// fails: a refusal of either is logged and put in the status for the settings to show.
void reconcile_launch_at_login(state::LaunchAtLoginPlugin& plugin, store::Store& store, status::StatusHub& status);
// The rest, on the main thread: the hotkeys, the tray, launch at login and the main window.
Status setup_desktop(SetupContext& ctx, const std::shared_ptr<AppState>& state);

}  // namespace qb::shell
