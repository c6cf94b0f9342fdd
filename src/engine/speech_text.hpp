#pragma once
// The text a card's play speaks, or none when there is nothing to say.

#include <cstddef>
#include <optional>
#include <string>

#include "engine/play_source.hpp"
#include "store/item/records.hpp"
#include "store/settings/settings.hpp"

namespace qb::engine {

// How many characters of a message are spoken: `tts.maxChars` held to its key table's range.
std::size_t speech_char_limit(const Settings& settings);

// The card's speech template filled from the source; only the message is cut to
// `speech_char_limit`; cleaned with `tts.blockedWords`.
std::optional<std::string> build_speech_text(const Item& card, const PlaySource& source, const Settings& settings);

}  // namespace qb::engine
