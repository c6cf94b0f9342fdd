/*
 * Edits the parsed library in place, skipping any part of an unexpected shape and leaving it for
 * the card reader to judge.
 */
#include "store/item/migrate.hpp"

namespace qb {

void migrate_mod_only(json::Value& library) {
  if (!library.is_array()) return;
  for (json::Value& card : library.as_array()) {
    json::Value* triggers = card.is_object() ? card.find("triggers") : nullptr;
    if (triggers == nullptr || !triggers->is_array()) continue;
    for (json::Value& trigger : triggers->as_array()) {
      if (!trigger.is_object()) continue;
      json::Object& members = trigger.as_object();
      auto it = members.find("modOnly");
      if (it == members.end()) continue;
      // Taken before the erase, which invalidates `it`. A non-boolean such as 1 counts as false.
      const bool mod_only = it->second.is_bool() && it->second.as_bool();
      members.erase(it);
      // Replaces any `roles` already there.
      if (mod_only) members["roles"] = json::Value(json::Array{json::Value("mod")});
    }
  }
}

}  // namespace qb
