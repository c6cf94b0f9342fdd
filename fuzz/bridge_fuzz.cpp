// The window's command calls over arbitrary text: every call is read or answered with an error
// text, an error never comes with a command to run, and arguments are valid JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"
#include "shell/bridge_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = qb::state::read_bridge_message(text);
  if (m.error) {
    if (m.error->empty()) std::abort();
  } else {
    qb::json::TextReader args(m.args_json);
    if (!(args.skip_value() && args.finish())) std::abort();
  }
  return 0;
}
