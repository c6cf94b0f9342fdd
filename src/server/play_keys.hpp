#pragma once
// The keys that let an overlay page's media take the page's own lane. Each play sent to a page
// carries a fresh key of that page's socket, naming the files of that play: a request for one of
// them with a live key (in the page's "qbplay" cookie, so that each file keeps one address the
// browser can reuse) is that page's, whatever its headers claim; a key harvested by another
// socket counts for that socket, and opens no other file, and only while that socket is a page
// (its keys go with it). Keys are random, live a few minutes and are never logged; the table keeps only the newest, so
// a flood of plays cannot grow it. Any thread. Internal.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/protocol.hpp"
#include "runtime/clock.hpp"

namespace qb::server {

class PlayKeys {
 public:
  PlayKeys(const rt::Clock& clock, rt::Duration life, std::size_t kept = 1024)
      : clock_(clock), life_(life), kept_(kept) {}
  // A key of `play` as sent to the page on `socket`.
  std::string mint(const OverlayPlay& play, std::string_view socket);
  // The socket whose key `key` is, while it lives and names `path` (a request path, still
  // percent-encoded); none otherwise.
  std::optional<std::string> page_of(std::string_view key, std::string_view path);
  // Drops every key of `socket`: it has ended or given its place up.
  void forget_socket(std::string_view socket);
  // Whether the play `play_id` went to `socket` with a key that still lives.
  bool sent_to(std::string_view play_id, std::string_view socket);

 private:
  struct Entry {
    rt::Instant dies;
    std::string socket;
    std::string play_id;
    std::vector<std::string> files;  // decoded paths below this server
  };
  void forget_old_locked(rt::Instant now);

  const rt::Clock& clock_;
  const rt::Duration life_;
  const std::size_t kept_;
  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> keys_;
  std::deque<std::string> order_;  // in minting order, so also in order of their end
};

// The text of `message` for the page on `socket`: a play gets a fresh key of that page's own.
std::string page_text(PlayKeys& keys, const OverlayMessage& message, std::string_view socket);

// The play keys a media request's "qbplay" cookie carries ("<key>.<key>..."), at most `most`.
std::vector<std::string_view> play_keys_of(std::string_view cookie_header, std::size_t most = 32);

}  // namespace qb::server
