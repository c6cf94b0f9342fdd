#pragma once
// The long-running background work start-up begins: the local server, the chat reader, the OBS
// status refresh, the tip listeners, the voice-chat passthrough and the device watcher. The run
// function owns them and stops them before the runtime they run on goes away; the chat reader
// and the tip listeners are tasks on that runtime and end with it.

#include <memory>

#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace qb::shell {

class BackgroundTasks {
 public:
  struct Parts;
  explicit BackgroundTasks(std::unique_ptr<Parts> parts);
  ~BackgroundTasks();  // stop()
  // Stops the tasks in reverse start order and waits for each; idempotent.
  void stop();
  // Disconnects the sound-server layer the voice chat and the device watcher share, so that
  // neither waits on a server that hangs while quitting.
  void close_sound_server();

 private:
  std::unique_ptr<Parts> parts_;
};

// Starts each task with its own reference to the state, in start-up order.
std::unique_ptr<BackgroundTasks> start_background_tasks(std::shared_ptr<AppState> state, rt::Runtime& runtime);

}  // namespace qb::shell
