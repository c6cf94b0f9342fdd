/*
 * Appends every piece to one string, arguments in the caller's order and repeated names kept.
 */
#include "json/keyed_text.hpp"

#include "json/write.hpp"

namespace qb::json {

std::string keyed_text(std::string_view key, std::initializer_list<KeyedArg> args) {
  // The key goes in raw; names and values pass through append_string.
  std::string out(key);
  if (args.size() == 0) return out;
  out += '{';
  bool first = true;
  for (const auto& [name, value] : args) {
    if (!first) out += ',';
    first = false;
    append_string(out, name);
    out += ':';
    append_string(out, value);
  }
  out += '}';
  return out;
}

}  // namespace qb::json
