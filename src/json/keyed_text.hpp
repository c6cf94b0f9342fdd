#pragma once
// A message the windows translate: a translation key with named text arguments, carried as one
// text wherever an English text would go (a command's error, an import line, an activity
// detail): the key, then the arguments as a JSON object, `err.import.tooLarge{"name":"Big"}`;
// the key alone when it takes none. An argument may itself be a keyed text.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace qb::json {

using KeyedArg = std::pair<std::string_view, std::string_view>;

std::string keyed_text(std::string_view key, std::initializer_list<KeyedArg> args = {});

}  // namespace qb::json
