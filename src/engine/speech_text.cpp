/*
 * Builds the spoken text in order: template values from the source, the message cut, the template
 * rendered, the result cleaned. Each stage that leaves nothing ends in no speech.
 */
#include "engine/speech_text.hpp"

#include <algorithm>

#include "engine/speech_clean.hpp"
#include "engine/templates.hpp"
#include "json/record_ranges.hpp"
#include "store/settings/json_tables.hpp"

namespace qb::engine {

std::size_t speech_char_limit(const Settings& settings) {
  constexpr auto kBounds = json::range_of(&TtsSettings::max_chars);
  return std::clamp(settings.tts.max_chars, kBounds.first, kBounds.second);
}

std::optional<std::string> build_speech_text(const Item& card, const PlaySource& source, const Settings& settings) {
  if (!card.tts) return std::nullopt;
  TemplateValues values = template_values_from_source(source);
  // Cut before rendering, so the template's own words and the names do not use up the limit.
  std::string message = truncate_text(values.message, speech_char_limit(settings));
  auto rendered = render_item_template(card.tts->template_text, values, card.name, message);
  if (!rendered) return std::nullopt;
  std::string clean = sanitize_speech_text(*rendered, settings.tts.blocked_words);
  // Cleaning can empty a text that rendered well, such as a message that was only a link.
  if (clean.empty()) return std::nullopt;
  return clean;
}

}  // namespace qb::engine
