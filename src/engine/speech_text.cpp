#include "engine/speech_text.hpp"

#include <algorithm>

#include "engine/speech_clean.hpp"
#include "engine/templates.hpp"

namespace qb::engine {

std::optional<std::string> build_speech_text(const Item& card, const PlaySource& source, const Settings& settings) {
  if (!card.tts) return std::nullopt;
  TemplateValues values = template_values_from_source(source);
  std::size_t limit = std::clamp<std::uint32_t>(settings.tts.max_chars, 10, 500);
  std::string message = truncate_text(values.message, limit);
  auto rendered = render_item_template(card.tts->template_text, values, card.name, message);
  if (!rendered) return std::nullopt;
  std::string clean = sanitize_speech_text(*rendered, settings.tts.blocked_words);
  if (clean.empty()) return std::nullopt;
  return clean;
}

}  // namespace qb::engine
