#pragma once
// Text effects: the large animated line of text the overlay page shows for a text alert. Each of
// the five styles has a normalised word, a time on screen and a short sound that is synthesised
// into the media folder the first time it is needed and reused from then on.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "store/item/defaults.hpp"

namespace qb::effects {

inline constexpr std::string_view kFallbackStyle = kTextEffectStyleWords.front();

// "neon", "shout", "rainbow" or "typewriter" when `style` is exactly that word, else "banner".
std::string_view effect_style_name(std::string_view style);

// How long the effect stays on screen; the typewriter style grows with the text.
std::uint32_t effect_hold_ms(std::string_view style, std::string_view text);

struct StyleSound {
  std::string file;  // bare name in the media folder
  std::uint32_t duration_ms = 0;
  bool operator==(const StyleSound&) const = default;
};

// "trune-fx-{style}.wav" with the normalised style.
std::string style_sound_file(std::string_view style);

// The style's sound at 44,100 Hz mono, as floats.
std::vector<float> synth_style_sound(std::string_view style);

// Reuses the style's sound file when it is there (its length taken from the file size, the content
// unread), otherwise synthesises and writes it. Errors carry "writing {}" with the path.
Result<StyleSound> ensure_style_sound(const std::filesystem::path& media_dir, std::string_view style);

}  // namespace qb::effects
