/*
 * Default-constructs each Trigger alternative by index and asks trigger_word for its word, so the
 * list follows the variant by itself.
 */
#include "analytics/trigger_words.hpp"

#include <utility>

namespace qb::analytics {

std::vector<std::string_view> trigger_words() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<std::string_view>{trigger_word(Trigger(std::in_place_index<I>))..., kHotkeyTriggerWord};
  }
  (std::make_index_sequence<std::variant_size_v<Trigger>>{});
}

}  // namespace qb::analytics
