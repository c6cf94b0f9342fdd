// The chat reader over arbitrary lines: splitting, tag lookups, senders and chat events never
// crash, and every view of a split line points into the line itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "twitch/irc.hpp"

using namespace qb::twitch;

namespace {
void inside(std::string_view whole, std::string_view part) {
  if (part.empty()) return;
  if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string_view line(raw);
  auto split = split_irc_line(line);
  if (!split) return 0;
  for (const auto& t : split->tags) inside(line, t.key);
  if (split->nick) inside(line, *split->nick);
  inside(line, split->command);
  for (auto p : split->params) inside(line, p);
  if (split->trailing) inside(line, *split->trailing);
  (void)irc_tag_value(split->tags, "bits");
  (void)parse_badges(split->tags, "moderator");
  (void)irc_login(*split);
  (void)irc_login(*split, "display-name");
  (void)parse_irc_line(*split);
  (void)is_channel_missing_notice(*split);
  return 0;
}
