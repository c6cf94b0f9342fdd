/*
 * Builds the one error sentence for unreadable command arguments; the three texts are inserted as
 * given, with no escaping of backticks.
 */
#include "store/settings/invalid_args.hpp"

#include <fmt/format.h>

namespace qb {

std::string invalid_args_message(std::string_view arg, std::string_view command,
                                 std::string_view error) {
  return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, error);
}

}  // namespace qb
