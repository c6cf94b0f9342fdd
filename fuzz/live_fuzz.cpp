// The tip service's socket messages and the stored session over arbitrary text: a message is
// read or refused with an error text, and a session read back from its written form is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "live/messages.hpp"

using namespace qb::live;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = read_server_message(text); !m) {
    if (m.error().text().empty()) std::abort();
  } else if (auto* live = std::get_if<incoming::Live>(&*m)) {
    auto again = read_live_session(write_live_session(*live));
    if (!again || write_live_session(*again) != write_live_session(*live)) std::abort();
  }
  if (auto s = read_live_session(text)) {
    auto again = read_live_session(write_live_session(*s));
    if (!again || write_live_session(*again) != write_live_session(*s)) std::abort();
  }
  if (auto c = read_live_client_message(text)) {
    auto again = read_live_client_message(write_live_client_message(*c));
    if (!again || write_live_client_message(*again) != write_live_client_message(*c)) std::abort();
  }
  return 0;
}
