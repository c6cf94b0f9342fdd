#pragma once
// The chat reader: one background task that keeps an anonymous, read-only connection to the
// streaming site's chat for the configured channel, hands each chat event to the engine and
// reports its state in the status record's `twitch` entry.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace qb::twitch {

struct ChatReaderOptions {
  std::string url;                     // the chat's IRC-over-WebSocket endpoint
  std::string host = "tmi.twitch.tv";  // named in PONG replies to a PING without text
  std::string ca_file;                 // extra trusted roots (tests)
  std::chrono::nanoseconds join_limit = std::chrono::seconds(15);
  std::chrono::nanoseconds not_found_wait = std::chrono::seconds(300);
  // The server pings about every five minutes; a connection silent for longer is dead even when
  // the socket has not noticed.
  std::chrono::nanoseconds idle_limit = std::chrono::seconds(360);
  std::chrono::nanoseconds max_backoff = std::chrono::seconds(30);
  const rt::Clock* clock = nullptr;  // none: the system clock
  rt::Timers* timers = nullptr;      // none: the runtime's timers
  // Usage signal "twitch.connected", once per process (or per `connected_once` flag).
  std::function<void(std::string_view event, std::string properties)> record_usage;
  std::atomic<bool>* connected_once = nullptr;  // none: the process-wide flag
};

// Starts the task; it runs until the settings channel closes.
void spawn_chat_reader(std::shared_ptr<AppState> state, rt::Runtime& runtime, ChatReaderOptions options);

}  // namespace qb::twitch
