#pragma once
// A text alert as an unsaved card: the engine only plays cards, so the alert's text effect rides
// on a card that is never written to the library.

#include <filesystem>
#include <string_view>

#include "store/data/store.hpp"
#include "store/item/records.hpp"

namespace qb::effects {

// The card of a text alert: id "trune-text-{style}", the effect with its time on screen, and a
// sound chosen by the look's `sound` selector ("none", "card:{id}", otherwise the style's own
// sound). Never fails: a style sound that cannot be written leaves the alert silent.
Item play_text_alert(const std::filesystem::path& media_dir, std::string_view style, std::string_view text,
                     std::string_view name, std::string_view amount, const Look* look, const store::Store& store);

// The streamer's test alert is the same card.
inline Item play_streamer_test_alert(const std::filesystem::path& media_dir, std::string_view style,
                                     std::string_view text, std::string_view name, std::string_view amount,
                                     const Look* look, const store::Store& store) {
  return play_text_alert(media_dir, style, text, name, amount, look, store);
}

}  // namespace qb::effects
