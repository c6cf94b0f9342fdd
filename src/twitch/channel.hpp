#pragma once
// The channel the chat reader joins, from what the streamer typed: a name, "#name", "@name" or a
// channel-page address.

#include <optional>
#include <string>

#include "store/settings/settings.hpp"

namespace qb::twitch {

// The lower-case channel name, or none when chat is off or nothing is left.
std::optional<std::string> normalize_channel_name(const TwitchSettings& settings);

}  // namespace qb::twitch
