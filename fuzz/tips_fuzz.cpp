// The tip providers' socket frames over arbitrary text: the Engine.IO packet split, the
// Socket.IO donation events and the StreamElements messages never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/parse.hpp"
#include "tips/streamelements_messages.hpp"
#include "tips/streamlabs_packets.hpp"

using namespace qb::tips;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto packet = parse_engineio_packet(text);
  (void)packet;
  if (auto v = qb::json::parse(text)) {
    (void)parse_socketio_event(*v);
    (void)parse_streamlabs_donation(*v);
    (void)handle_streamelements_message(*v);
    (void)parse_streamelements_tip(*v);
  }
  return 0;
}
