/*
 * Builds an in-memory card that carries a text effect. The style is normalised first, and that one
 * word then picks the style sound, the default hold time and the card's id. The look's selector is
 * resolved to a sound and licence, which are moved into the card.
 */
#include "effects/text_alert.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "effects/effects.hpp"
#include "log/log.hpp"
#include "store/item/defaults.hpp"

namespace qb::effects {
namespace {

constexpr std::string_view kCardSelector = "card:";

struct AlertSound {
  std::optional<SoundSpec> sound;
  std::optional<LicenseInfo> license;
};

AlertSound choose_sound(const std::filesystem::path& media_dir, std::string_view style, std::string_view selector,
                        const store::Store& store) {
  if (selector == "none") return {};
  if (selector.starts_with(kCardSelector)) {
    // An id the store does not find falls through to the style sound, while a found card without a
    // sound leaves the alert silent.
    if (auto card = store::store_get_item(store, selector.substr(kCardSelector.size())))
      return {std::move(card->sound), std::move(card->license)};
  }
  AlertSound out;
  if (auto fx = ensure_style_sound(media_dir, style)) {
    out.sound = SoundSpec{fx->file, 0.8f, 0.0f, 0, std::nullopt, fx->duration_ms};
  } else {
    log::warn("effects", "effects: style sound: {}", fx.error().display());
  }
  // The style sounds are the application's own, so they carry its attribution.
  out.license = LicenseInfo{"trune", "", "own", ""};
  return out;
}

}  // namespace

Item play_text_alert(const std::filesystem::path& media_dir, std::string_view style_arg, std::string_view text,
                     std::string_view name, std::string_view amount, const Look* look, const store::Store& store) {
  std::string style(effect_style_name(style_arg));
  std::string_view selector = look && look->sound ? std::string_view(*look->sound) : std::string_view("style");
  auto sound = choose_sound(media_dir, style, selector, store);

  // The look's `dur` is in seconds and wins over the style's hold time: 1 gives 3000 ms, 20 gives
  // 15000 ms.
  std::uint32_t duration_ms =
      look && look->dur ? std::clamp<std::uint32_t>(*look->dur, 3, 15) * 1000 : effect_hold_ms(style, text);
  std::optional<Look> look_copy;
  if (look) look_copy = clone_look(*look);

  Item card = default_item();
  card.id = fmt::format("trune-text-{}", style);
  card.name = fmt::format("Text: {}", style);
  card.sound = std::move(sound.sound);
  card.license = std::move(sound.license);
  // Copied here because the effect below takes the same look by move; in the other order the card
  // would get a moved-from look.
  card.look = look_copy;
  card.effect =
      TextEffect{style, std::string(text), std::string(name), std::string(amount), duration_ms, std::move(look_copy)};
  return card;
}

}  // namespace qb::effects
