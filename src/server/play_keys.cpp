/*
 * Mints a random key for each play sent to a page, remembers which files it opens, and later tells
 * whose key a request carries. page_text() puts a new key into a play on its way out,
 * play_keys_of() reads keys back from the cookie header, and owner_of() matches one against the
 * requested path. One mutex guards the key table, the minting order and the set of open pages. A
 * socket has to be opened before plays are minted for it, or its keys are born gone.
 */
#include "server/play_keys.hpp"

#include "ids/ids.hpp"
#include "text/percent.hpp"
#include "text/text.hpp"
#include "url/url.hpp"

namespace qb::server {

namespace {

// The decoded path of a media address on this server ("/media/…" or "/packs/media/…"); none
// for another's, so a key opens only what this server serves.
std::optional<std::string> media_path(const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  auto url = url::parse_url(*address);
  if (!url || url->opaque || !url->host) return std::nullopt;
  // The server's own addresses are on this machine; the page fetches nothing else from it.
  if (*url->host != "127.0.0.1" && *url->host != "localhost" && *url->host != "[::1]") return std::nullopt;
  std::string path;
  for (const auto& segment : url->segments) {
    path += '/';
    path += segment;
  }
  // Stored paths are decoded because owner_of() decodes the request path as well: the segments
  // "media" and "a%20b.mp3" become "/media/a b.mp3", which matches however the browser escaped it.
  std::string decoded = text::percent_decode(path);
  if (!decoded.starts_with("/media/") && !decoded.starts_with("/packs/media/")) return std::nullopt;
  return decoded;
}

}  // namespace

void PlayKeys::forget_old_locked(rt::Instant now) {
  // Drops from the oldest end until the front key is alive and there is room for one more. With
  // kept_ at 1024 and 1024 live keys, the oldest goes although it has not expired, and the key
  // mint() then adds brings the table back to 1024.
  while (!order_.empty()) {
    auto it = keys_.find(order_.front());
    if (it != keys_.end() && it->second.dies > now && keys_.size() < kept_) break;
    if (it != keys_.end()) keys_.erase(it);
    order_.pop_front();
  }
  // Names of keys dropped with their socket wait behind a live one: swept once they outnumber the keys.
  if (order_.size() > 2 * kept_) std::erase_if(order_, [&](const std::string& key) { return !keys_.contains(key); });
}

void PlayKeys::open_socket(std::string_view socket) {
  std::lock_guard g(mu_);
  pages_.emplace(socket);
}

std::string PlayKeys::mint(const OverlayPlay& play, std::string_view socket) {
  std::uint8_t bytes[16];
  ids::random_bytes(bytes, sizeof bytes);
  std::string key = ids::hex(bytes, sizeof bytes);
  Entry entry{clock_.now() + life_, std::string(socket), play.play_id, {}};
  for (const auto* address : {play.sound ? &play.sound->url : nullptr, play.tts ? &play.tts->url : nullptr})
    if (address)
      if (auto path = media_path(*address)) entry.files.push_back(std::move(*path));
  if (play.visual)
    if (auto path = media_path(play.visual->url)) entry.files.push_back(std::move(*path));
  std::lock_guard g(mu_);
  // Read under the same lock that inserts the key, so forget_socket() either ran before, and the
  // key is born gone, or runs after and finds the key to mark.
  entry.gone = !pages_.contains(socket);
  forget_old_locked(clock_.now());
  order_.push_back(key);
  keys_.emplace(key, std::move(entry));
  return key;
}

std::optional<PlayKeys::Owner> PlayKeys::owner_of(std::string_view key, std::string_view path) {
  if (key.empty()) return std::nullopt;
  const std::string decoded = text::percent_decode(path);
  const rt::Instant now = clock_.now();
  std::lock_guard g(mu_);
  auto it = keys_.find(key);
  // A key is dead from the very instant it expires. One whose socket has gone is still found until
  // then, with its gone flag set, so the caller can tell it from an unknown key.
  if (it == keys_.end() || now >= it->second.dies) return std::nullopt;
  for (const auto& file : it->second.files)
    if (file == decoded) return Owner{it->second.socket, it->second.gone};
  return std::nullopt;
}

void PlayKeys::forget_socket(std::string_view socket) {
  std::lock_guard g(mu_);
  if (auto it = pages_.find(socket); it != pages_.end()) pages_.erase(it);
  // Entries are marked rather than erased, and leave the table later through forget_old_locked().
  // Opening the same socket again does not revive them.
  for (auto& [key, entry] : keys_)
    if (entry.socket == socket) entry.gone = true;
}

bool PlayKeys::first_answer(std::string_view play_id, std::string_view socket) {
  const rt::Instant now = clock_.now();
  std::lock_guard g(mu_);
  // Newest first: a page answers a play it was just sent.
  for (auto key = order_.rbegin(); key != order_.rend(); ++key) {
    auto it = keys_.find(*key);
    if (it == keys_.end()) continue;
    // Going from newest to oldest, the first expired key means the ones before it have expired
    // too.
    if (now >= it->second.dies) break;
    if (it->second.gone || it->second.play_id != play_id || it->second.socket != socket) continue;
    if (it->second.answered) return false;
    // Set under the lock, so of two threads reporting the same answer only one gets true.
    it->second.answered = true;
    return true;
  }
  return false;
}

std::string page_text(PlayKeys& keys, const OverlayMessage& message, std::string_view socket) {
  const auto* play = std::get_if<OverlayPlay>(&message);
  if (!play) return overlay::serialize_overlay_message(message);
  // The message is shared and const while the key differs for each page, so the key goes into a
  // copy.
  OverlayMessage keyed = *play;
  auto& copy = std::get<OverlayPlay>(keyed);
  copy.media_key = keys.mint(copy, socket);
  return overlay::serialize_overlay_message(keyed);
}

// The returned views point into the caller's header text, which has to outlive them. For "a=1;
// qbplay=k1.k2" the first pair is skipped, the blank before the second is trimmed, and the result
// is k1 and k2. Only the first qbplay cookie is read, and empty keys, as in "k1..k2", are left out
// without counting towards the limit.
std::vector<std::string_view> play_keys_of(std::string_view cookie_header, std::size_t most) {
  std::vector<std::string_view> keys;
  while (!cookie_header.empty()) {
    const std::size_t semi = cookie_header.find(';');
    std::string_view pair = text::trim_blanks(cookie_header.substr(0, semi));
    if (pair.starts_with("qbplay=")) {
      std::string_view list = pair.substr(7);
      while (!list.empty() && keys.size() < most) {
        const std::size_t dot = list.find('.');
        if (std::string_view key = list.substr(0, dot); !key.empty()) keys.push_back(key);
        if (dot == std::string_view::npos) break;
        list.remove_prefix(dot + 1);
      }
      return keys;
    }
    if (semi == std::string_view::npos) break;
    cookie_header.remove_prefix(semi + 1);
  }
  return keys;
}

}  // namespace qb::server
