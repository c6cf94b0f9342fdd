#include "server/play_keys.hpp"

#include <algorithm>

#include "ids/ids.hpp"

namespace qb::server {

std::string PlayKeys::mint() {
  std::uint8_t bytes[16];
  ids::random_bytes(bytes, sizeof bytes);
  std::string key = ids::hex(bytes, sizeof bytes);
  const rt::Instant now = clock_.now();
  std::lock_guard g(mu_);
  std::erase_if(keys_, [&](const auto& k) { return k.second.dies <= now; });
  if (keys_.size() >= kept_) {
    auto oldest = std::min_element(keys_.begin(), keys_.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    keys_.erase(oldest);
  }
  keys_.emplace(key, Entry{now + life_, ++minted_});
  return key;
}

bool PlayKeys::live(std::string_view key) {
  if (key.empty()) return false;
  const rt::Instant now = clock_.now();
  std::lock_guard g(mu_);
  auto it = keys_.find(key);
  return it != keys_.end() && now < it->second.dies;
}

std::string page_text(PlayKeys& keys, const OverlayMessage& message) {
  const auto* play = std::get_if<OverlayPlay>(&message);
  if (!play) return overlay::serialize_overlay_message(message);
  OverlayMessage keyed = *play;
  std::get<OverlayPlay>(keyed).media_key = keys.mint();
  return overlay::serialize_overlay_message(keyed);
}

std::string_view play_key_of(std::string_view query) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("play=")) return pair.substr(5);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace qb::server
