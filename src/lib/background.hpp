#pragma once
// The long-running background work start-up begins: the local server, the device watcher and
// the voice-chat passthrough. The handles live as long as the process.

#include <memory>

#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace qb::app {

struct BackgroundTasks;

// Starts each task with its own reference to the state, in start-up order.
std::shared_ptr<BackgroundTasks> start_background_tasks(std::shared_ptr<AppState> state, rt::Runtime& runtime);

}  // namespace qb::app
