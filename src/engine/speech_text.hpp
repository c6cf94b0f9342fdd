#pragma once
// The text a card's play speaks, or none when there is nothing to say.

#include <optional>
#include <string>

#include "engine/play_source.hpp"
#include "store/item/records.hpp"
#include "store/settings/settings.hpp"

namespace qb::engine {

// The card's speech template filled from the source; only the message is cut to the length
// limit (`tts.maxChars` brought into 10..500); cleaned with `tts.blockedWords`.
std::optional<std::string> build_speech_text(const Item& card, const PlaySource& source, const Settings& settings);

}  // namespace qb::engine
