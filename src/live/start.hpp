#pragma once
// The start of the tip session's tasks, once, after the local server has started.

#include <functional>
#include <memory>

#include "live/service.hpp"

namespace qb::live {

struct LiveTasks;

// Starts, in order: the library and settings followers, the alert player (only while the alert
// receiver is still there), the widgets refresher, the OBS stream watcher (`spawn_obs_watch`,
// when the application has one) and the connection supervisor. The handle keeps them running.
std::shared_ptr<LiveTasks> live_start(std::shared_ptr<LiveService> live,
                                      const std::function<void()>& spawn_obs_watch = {});

// Ends the open socket session and the waits of the tasks (at exit, before the runtime stops).
void live_stop(LiveTasks& tasks);

}  // namespace qb::live
