#pragma once
// Socket.IO over Engine.IO version 3, as the Streamlabs socket speaks it: one packet per text
// frame, and the donations inside its events.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "tips/tip_event.hpp"

namespace qb::tips {

namespace eio {
struct Open {
  std::chrono::milliseconds ping_interval{25'000};
  std::chrono::milliseconds ping_timeout{60'000};
};
struct Close {};
struct Ping {};
struct Pong {};
struct Connect {};
struct Disconnect {};
struct Event {
  std::string name;
  json::Value data;
};
struct Error {
  std::string text;
};
struct Other {};
}  // namespace eio

using EngineIoPacket = std::variant<eio::Open, eio::Close, eio::Ping, eio::Pong, eio::Connect, eio::Disconnect,
                                    eio::Event, eio::Error, eio::Other>;

EngineIoPacket parse_engineio_packet(std::string_view frame);

// The tips of a "donation" event's data, in order; malformed donations are skipped.
std::vector<ParsedTip> parse_socketio_event(const json::Value& data);
std::optional<ParsedTip> parse_streamlabs_donation(const json::Value& donation);

}  // namespace qb::tips
