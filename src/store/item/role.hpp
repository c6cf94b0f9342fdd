#pragma once
// The chat role a viewer holds. Shared by the card's triggers and the settings'
// cooldown-exempt list, so it lives apart from the card record.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qb {

// Declaration order is the order error texts list the words in.
enum class Role { Sub, Vip, Mod };

inline constexpr std::array<std::string_view, 3> kRoleWords{"sub", "vip", "mod"};

constexpr std::string_view role_word(Role r) { return kRoleWords[static_cast<std::size_t>(r)]; }

// The role named exactly (case-sensitive) by `word`, if any.
constexpr std::optional<Role> role_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kRoleWords.size(); ++i) {
    if (kRoleWords[i] == word) return static_cast<Role>(i);
  }
  return std::nullopt;
}

}  // namespace qb
