#include <algorithm>
#include <array>

#include "effects/effects.hpp"
#include "store/item/defaults.hpp"
#include "text/text.hpp"

namespace qb::effects {

std::string_view effect_style_name(std::string_view style) {
  for (auto word : kTextEffectStyleWords)
    if (style == word) return word;
  return kFallbackStyle;
}

std::uint32_t effect_hold_ms(std::string_view style, std::string_view text) {
  auto name = effect_style_name(style);
  if (name == "shout") return 5000;
  if (name == "neon") return 7000;
  if (name == "typewriter") {
    // The text is typed out letter by letter, so a long one stays longer, up to a limit.
    std::uint64_t ms = 3000 + 60 * std::uint64_t{text::code_points(text)};
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 10000));
  }
  return 6000;
}

}  // namespace qb::effects
