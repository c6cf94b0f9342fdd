#pragma once
// IRC lines with IRCv3 message tags as the streaming site's chat sends them, and the chat events
// viewers cause (chat lines, cheers, channel-point redemptions, subscriptions and gifts, raids).
// Pure: malformed input gives no line or no event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dispatch.hpp"

namespace qb::twitch {

struct IrcTag {
  std::string_view key;
  std::string value;  // unescaped
};

// Views into the raw line, which must outlive it.
struct IrcLine {
  std::vector<IrcTag> tags;  // in line order; duplicates kept, lookups take the first
  std::optional<std::string_view> nick;
  std::string_view command;
  std::vector<std::string_view> params;
  std::optional<std::string_view> trailing;
};

std::optional<IrcLine> split_irc_line(std::string_view raw);
// One "key=value" piece of the tag section, its value unescaped.
IrcTag next_irc_token(std::string_view piece);
// The first tag of `key`: an optional "+" and digits, at most 4294967295.
std::optional<std::uint32_t> irc_tag_value(const std::vector<IrcTag>& tags, std::string_view key);
bool parse_badges(const std::vector<IrcTag>& tags, std::string_view badge);

struct IrcSender {
  std::string user;  // lower case
  std::string display_name;
};
std::optional<IrcSender> irc_login(const IrcLine& line, std::optional<std::string_view> precedence = std::nullopt);

std::optional<engine::ChatEvent> parse_irc_line(const IrcLine& line);
// A NOTICE saying the channel cannot be joined.
bool is_channel_missing_notice(const IrcLine& line);

}  // namespace qb::twitch
