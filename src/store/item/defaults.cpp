/*
 * Builds default records from their member initialisers, copies records by value, and maps a
 * changed card key to the name it is reported under.
 */
#include "store/item/defaults.hpp"

#include <array>

namespace qb {

// The member initialisers of the records are the defaults; these builders name them.
Item default_item() { return Item{}; }
VisualSpec build_default_visual_spec() { return VisualSpec{}; }
TextSpec default_text_spec() { return TextSpec{}; }

Item clone_item(const Item& item) { return item; }
Look clone_look(const Look& look) { return look; }

std::optional<std::string_view> item_change_name(std::string_view key) {
  static constexpr std::array<std::string_view, 14> kSelfNamed{"name",     "emoji",   "color", "tags",      "favorite",
                                                               "sound",    "visual",  "text",  "look",      "hotkey",
                                                               "triggers", "license", "tts",   "obsActions"};
  for (std::string_view k : kSelfNamed) {
    // Returns the table's view, not the caller's key, so the result outlives the text passed in.
    if (k == key) return k;
  }
  // Two changed cooldowns yield "cooldown" once per call, so a caller gathering names can meet it
  // twice.
  if (key == "cooldownSecs" || key == "userCooldownSecs") return std::string_view{"cooldown"};
  return std::nullopt;
}

}  // namespace qb
