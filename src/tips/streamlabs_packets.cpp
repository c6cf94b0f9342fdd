/*
 * Decodes one text frame into a packet variant and extracts the donations from an event's data.
 * The first character gives the Engine.IO type and, for type 4, the second gives the Socket.IO
 * type; the rest is JSON. Frames of unknown type become Other, so the connection can pass over
 * them, and event data goes on to parse_socketio_event as a separate step.
 */
#include "tips/streamlabs_packets.hpp"

#include "json/parse.hpp"
#include "json/write.hpp"

namespace qb::tips {
namespace {

// Whole milliseconds written without sign, fraction or exponent.
std::optional<std::chrono::milliseconds> whole_ms(const json::Value* v) {
  // A negative number, a fraction or a string gives none, and the Open packet then keeps its
  // default.
  if (!v || v->kind() != json::Kind::u64) return std::nullopt;
  std::uint64_t ms = v->as_u64();
  constexpr auto kMax = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  // Capped first, as a larger value would turn negative in the signed cast.
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms > kMax ? kMax : ms));
}

// What follows the two type characters, without a namespace ("/nsp,") and an acknowledgement id.
std::string_view socketio_payload(std::string_view frame) {
  // Needs a frame of at least two characters, which parse_engineio_packet has checked. For
  // example, 42/nsp,7["event",{}] loses "42", then "/nsp,", then "7", leaving ["event",{}].
  std::string_view rest = frame.substr(2);
  if (rest.starts_with('/')) {
    auto comma = rest.find(',');
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  return rest;
}

EngineIoPacket event_packet(std::string_view payload) {
  auto v = json::parse(payload);
  if (!v || !v->is_array() || v->as_array().empty() || !v->as_array()[0].is_string()) return eio::Other{};
  auto& items = v->as_array();
  // The first array item is the event name and the second its data; further items are ignored.
  return eio::Event{items[0].as_string(), items.size() > 1 ? std::move(items[1]) : json::Value()};
}

// Takes the text from a JSON string, else from an object's "message", else from the whole object;
// a payload of another form is passed on as it came.
EngineIoPacket error_packet(std::string_view payload) {
  auto v = json::parse(payload);
  if (v && v->is_string()) return eio::Error{v->as_string()};
  if (v && v->is_object()) {
    if (auto m = string_at(&*v, "message")) return eio::Error{*m};
    return eio::Error{json::to_compact(*v)};
  }
  return eio::Error{std::string(payload)};
}

}  // namespace

EngineIoPacket parse_engineio_packet(std::string_view frame) {
  if (frame.empty()) return eio::Other{};
  switch (frame[0]) {
    case '0': {
      eio::Open open;
      // An unreadable body still gives an Open packet, with the 25 s and 60 s defaults.
      auto v = json::parse(frame.substr(1));
      const json::Value* obj = v && v->is_object() ? &*v : nullptr;
      if (auto ms = whole_ms(obj ? obj->find("pingInterval") : nullptr)) open.ping_interval = *ms;
      if (auto ms = whole_ms(obj ? obj->find("pingTimeout") : nullptr)) open.ping_timeout = *ms;
      return open;
    }
    case '1': return eio::Close{};
    case '2': return eio::Ping{};
    case '3': return eio::Pong{};
    case '4':
      if (frame.size() < 2) return eio::Other{};
      switch (frame[1]) {
        case '0': return eio::Connect{};
        case '1': return eio::Disconnect{};
        case '2': return event_packet(socketio_payload(frame));
        case '4': return error_packet(socketio_payload(frame));
        default: return eio::Other{};
      }
    default: return eio::Other{};
  }
}

std::optional<ParsedTip> parse_streamlabs_donation(const json::Value& d) {
  if (!d.is_object()) return std::nullopt;
  auto amount = tip_amount(d.find("amount"));
  if (!amount) return std::nullopt;
  const std::string* name = string_at(&d, "name");
  if (!name) name = string_at(&d, "from");
  auto currency = string_at(&d, "currency");
  auto message = string_at(&d, "message");
  ParsedTip t;
  t.tip = make_tip_event(TipProvider::Streamlabs, name ? *name : "", *amount, currency ? *currency : "",
                         message ? *message : "");
  auto id = tip_id(d.find("_id"));
  if (!id) id = tip_id(d.find("id"));
  t.id = id.value_or("");
  return t;
}

std::vector<ParsedTip> parse_socketio_event(const json::Value& data) {
  std::vector<ParsedTip> tips;
  auto type = string_at(&data, "type");
  if (!type || *type != "donation") return tips;
  // Events marked for another service are dropped, but one without a "for" string is accepted.
  if (auto v = data.find("for"); v && v->is_string() && v->as_string() != "streamlabs") return tips;
  auto message = data.find("message");
  if (!message) return tips;
  if (message->is_object()) {
    if (auto t = parse_streamlabs_donation(*message)) tips.push_back(std::move(*t));
  } else if (message->is_array()) {
    // Each donation is judged on its own, so a malformed one does not cost the others in the
    // array.
    for (const auto& d : message->as_array())
      if (auto t = parse_streamlabs_donation(d)) tips.push_back(std::move(*t));
  }
  return tips;
}

}  // namespace qb::tips
