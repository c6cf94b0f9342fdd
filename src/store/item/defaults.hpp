#pragma once
// The default card and the default parts that readers take missing values from, and the
// copies the store hands out.

#include <array>
#include <optional>
#include <string_view>

#include "store/item/records.hpp"

namespace qb {

// The card colours the editor offers, in its order; an imported card takes one of them.
inline constexpr std::array<std::string_view, 6> kCardColors{"yellow", "pink", "sky", "tan", "orange", "mint"};

// The words a card's visual and look take, in the editor's order. The records are text (a card
// written by a newer version keeps a word this one lacks, and the overlay plays it as the first
// word); these lists are the one written form the editor and the overlay page import.
inline constexpr std::array<std::string_view, 8> kAnimationWords{"pop",      "slideUp", "slideDown", "fade",
                                                                 "zoomSpin", "bounce",  "shake",     "none"};
inline constexpr std::array<std::string_view, 12> kPositionWords{"center",      "top",     "bottom",   "left",
                                                                 "right",       "topLeft", "topRight", "bottomLeft",
                                                                 "bottomRight", "random",  "custom",   "fullscreen"};
inline constexpr std::array<std::string_view, 7> kPresetWords{"confetti", "emojiRain", "flash",    "screenShake",
                                                              "bigText",  "hearts",    "fireworks"};
inline constexpr std::array<std::string_view, 6> kLicenseWords{"own", "CC0", "CC-BY", "CC-BY-NC", "GIPHY", "unknown"};
// A text effect's styles, the first the one any other word plays as.
inline constexpr std::array<std::string_view, 5> kTextEffectStyleWords{"banner", "shout", "neon", "rainbow",
                                                                       "typewriter"};
// A text effect's entry (`Look::anim`).
inline constexpr std::array<std::string_view, 4> kLookAnimationWords{"slide", "pop", "fade", "type"};

// A new card with every field at its default (bell emoji, "yellow", cooldowns 10 and 60 s).
Item default_item();
// The preset "confetti" without param, "pop", "random", scale 0.4, nothing else set.
VisualSpec build_default_visual_spec();
// Template "{user}", style "caption".
TextSpec default_text_spec();

// Deep copies; the card's runtime-only `effect` is copied too.
Item clone_item(const Item& item);
Look clone_look(const Look& look);

// The name under which a changed card key is reported when an edited card is compared with
// its saved version: both cooldowns report "cooldown"; `id`, `createdAt` and unknown keys
// report nothing.
std::optional<std::string_view> item_change_name(std::string_view key);

}  // namespace qb
