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
