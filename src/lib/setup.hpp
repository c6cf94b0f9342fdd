#pragma once
// Start-up: opens the data store, builds the long-lived components and the shared state,
// starts the background tasks, registers hotkeys, builds the tray and shows the main window.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/background.hpp"
#include "lib/gtk_host.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace qb::app {

struct SetupContext {
  std::shared_ptr<GtkDesktop> desktop;
  rt::Runtime& runtime;
  std::vector<std::string> args;
  std::unique_ptr<BackgroundTasks> tasks;  // set by setup; the run function stops them at exit
};

// `manage` registers the shared state with the command router.
Status setup(SetupContext& ctx, const std::function<void(std::shared_ptr<AppState>)>& manage);

}  // namespace qb::app
