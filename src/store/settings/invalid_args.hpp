#pragma once
// The text a command answers when one of its arguments cannot be read.

#include <string>
#include <string_view>

namespace qb {

// "invalid args `{arg}` for command `{command}`: {error}"
std::string invalid_args_message(std::string_view arg, std::string_view command,
                                 std::string_view error);

}  // namespace qb
