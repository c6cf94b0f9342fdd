/*
 * Reduces a typed channel to its bare name by peeling off scheme, host, leading marks and trailing
 * path, in that order. Leading marks must go before the cut at "#", or "#name" would end up empty.
 */
#include "twitch/channel.hpp"

#include "text/text.hpp"

namespace qb::twitch {
namespace {

bool drop_prefix(std::string_view& s, std::string_view prefix) {
  if (s.size() < prefix.size() || !text::ascii_iequals(s.substr(0, prefix.size()), prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::optional<std::string> normalize_channel_name(const TwitchSettings& settings) {
  if (!settings.enabled) return std::nullopt;
  std::string trimmed = text::trim(settings.channel);
  std::string_view s = trimmed;
  if (!drop_prefix(s, "https://")) drop_prefix(s, "http://");
  for (std::string_view page : {"www.twitch.tv/", "m.twitch.tv/", "twitch.tv/"})
    if (drop_prefix(s, page)) break;
  while (!s.empty() && (s.front() == '@' || s.front() == '#')) s.remove_prefix(1);
  s = s.substr(0, s.find_first_of("#/?"));
  std::string name = text::to_lower(text::trim(s));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace qb::twitch
