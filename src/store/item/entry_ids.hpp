#pragma once
// The ids of list entries (a card's triggers and OBS actions, the stage's keep-clear zones): each
// entry has one of its own, so a save can tell which stored entry an edited one stands for after
// a reorder or a removal. An entry without one (a file from before ids, an entry a window just
// added) is given the next free number of its list at its save: a list without ids is numbered
// the same way wherever it is read, so a pack's card and the pack's own version of it agree.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/item/records.hpp"

namespace qb {

template <class E>
std::string& entry_id(E& entry) {
  if constexpr (requires { std::variant_size<E>::value; })
    return std::visit([](auto& alt) -> std::string& { return alt.id; }, entry);
  else return entry.id;
}

template <class E>
void give_entry_ids(std::vector<E>& list, std::string_view prefix) {
  // The numbers already taken, so an id given now never repeats one the list holds.
  std::uint64_t last = 0;
  for (auto& e : list) {
    const std::string& id = entry_id(e);
    if (!id.starts_with(prefix) || id.size() == prefix.size() || id.size() - prefix.size() > 18) continue;
    std::uint64_t n = 0;
    bool digits = true;
    for (char c : std::string_view(id).substr(prefix.size())) {
      if (c < '0' || c > '9') digits = false;
      else n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits && n > last) last = n;
  }
  for (auto& e : list)
    if (std::string& id = entry_id(e); id.empty()) id = std::string(prefix) + std::to_string(++last);
}

inline void give_entry_ids(Item& card) {
  give_entry_ids(card.triggers, "t");
  give_entry_ids(card.obs_actions, "o");
}

}  // namespace qb
