#pragma once
// Parses JSON text into a value, without recursion: command arguments, HTTP bodies and socket
// messages all come through here. Syntax errors carry their position; arrays and objects
// nested 128 deep fail with "recursion limit exceeded"; strings must be valid UTF-8.

#include <string_view>

#include "json/error.hpp"
#include "json/value.hpp"

namespace qb::json {

Expected<Value> parse(std::string_view text);

// "invalid args `{arg}` for command `{command}`: {message}"
std::string invalid_args(std::string_view arg, std::string_view command, std::string_view message);

}  // namespace qb::json
