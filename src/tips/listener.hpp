#pragma once
// The tips module: the listeners of the streamer's StreamElements and Streamlabs accounts (the
// Quibbet Tips session is `live`). One background task each, which keeps a connection open while
// the user's token for that service is set, hands every tip to the engine (dropping repeats) and
// reports its state in the status record.

#include <chrono>
#include <memory>
#include <string>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace qb::tips {

struct TipListenerOptions {
  std::string streamelements_url;  // the StreamElements socket endpoint
  std::string streamlabs_url;      // the Streamlabs Socket.IO endpoint, ending in "/socket.io/"
  std::string ca_file;             // extra trusted roots (tests)
  std::chrono::nanoseconds max_backoff = std::chrono::seconds(60);
  std::chrono::nanoseconds streamelements_silence = std::chrono::seconds(75);
  // The shortest ping interval and timeout taken from Streamlabs: a zero would make the client
  // ping in a tight loop.
  std::chrono::nanoseconds min_ping = std::chrono::seconds(1);
  const rt::Clock* clock = nullptr;  // none: the system clock
  rt::Timers* timers = nullptr;      // none: the runtime's timers
};

// Starts the StreamElements listener, then the Streamlabs one; each runs until the settings
// channel closes.
void spawn_tip_listeners(std::shared_ptr<AppState> state, rt::Runtime& runtime, TipListenerOptions options);

}  // namespace qb::tips
