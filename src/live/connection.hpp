#pragma once
// The connection to the tip service: one socket session at a time at "/api/live", kept up by a
// supervisor that retries with back-off, waits 300 s after a refused credential and reconnects
// at once when woken (a library or speech-switch change, a sign-in).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "live/service.hpp"

namespace qb::live {

// How one socket session ended.
struct SocketEnd {
  enum class Kind { Failed, AuthRefused };
  Kind kind = Kind::Failed;
  std::string message;
};

// "https://h/" -> "wss://h/api/live", "http://h:1" -> "ws://h:1/api/live"; other schemes kept.
std::string live_socket_url(std::string_view base);
// 1, 2, 4, 8, 16 s, then 30 s, times 0.7..1.3 by the jitter; advances `attempt` up to 16.
rt::Duration reconnect_delay(std::uint32_t& attempt, double jitter);
// "Authorization" may hold any byte but controls other than tab.
bool valid_header_value(std::string_view value);

class Supervisor;
// Starts the supervisor; it runs for the life of the returned handle.
std::shared_ptr<Supervisor> run_live_connection(std::shared_ptr<LiveService> live);
// Ends the open session and every wait; the supervisor does nothing more.
void stop_live_connection(Supervisor& supervisor);

// The library and settings followers: a library change sends the card ids on the open session
// (or wakes the supervisor without one); a change of either tip switch reconnects.
struct LiveFollowers;
std::shared_ptr<LiveFollowers> follow_library_and_settings(std::shared_ptr<LiveService> live);

}  // namespace qb::live
