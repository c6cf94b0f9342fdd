#pragma once
// The word table of `Role` for the json engine, shared by the card and settings readers.

#include "json/record.hpp"
#include "store/item/role.hpp"

namespace qb::json {

template <>
struct Enum<Role> {
  static constexpr std::array<std::string_view, 3> words = kRoleWords;
};

}  // namespace qb::json
