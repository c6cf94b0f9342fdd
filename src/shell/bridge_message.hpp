#pragma once
// One window call as a page posts it through the bridge: {"id": n, "cmd": "...", "args": {...}}.
// The message is read once; the arguments stay as the exact text the page sent, for the router
// to read with the command's own readers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::shell {

struct BridgeMessage {
  std::optional<std::int64_t> id;  // none: nothing can be answered
  std::string cmd;
  std::string args_json = "{}";      // absent arguments are an empty object
  std::optional<std::string> error;  // set: the call is answered with this text and goes no further
};

// Reads the members in the order they stand, so a fault after the id still leaves the id to
// answer: a fault in `args` gives the router's "invalid args `args` for command `{}`: {}" text,
// any other fault "invalid window call: {}". Never throws.
BridgeMessage read_bridge_message(std::string_view text);

// A file dialog's answer: ok and the chosen name (the first, or the list when `many`), null when
// cancelled. A name that is not UTF-8 cannot travel as JSON text: the call is refused with the
// name as GLib would display it.
std::pair<bool, std::string> chosen_files_answer(const std::optional<std::vector<std::string>>& names, bool many);

}  // namespace qb::shell
