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
#include <set>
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
  // `socket` is a page: its keys open its lane until forget_socket().
  void open_socket(std::string_view socket);
  // A key of `play` as sent to the page on `socket`; born gone when the socket is no page
  // (it gave its place up as the play went out).
  std::string mint(const OverlayPlay& play, std::string_view socket);
  // Whose key `key` is, while it lives and names `path` (a request path, still percent-encoded):
  // a page's, or one whose socket has gone; none for a key this table does not know.
  struct Owner {
    std::string socket;
    bool gone = false;
  };
  std::optional<Owner> owner_of(std::string_view key, std::string_view path);
  // Every key of `socket` goes with it: it has ended or given its place up.
  void forget_socket(std::string_view socket);
  // Whether the play `play_id` went to `socket` with a key that still lives, asked once per
  // play: true only the first time, so repeating an answer earns nothing.
  bool first_answer(std::string_view play_id, std::string_view socket);

 private:
  struct Entry {
    rt::Instant dies;
    std::string socket;
    std::string play_id;
    std::vector<std::string> files;  // decoded paths below this server
    bool gone = false;               // its socket is no longer a page
    bool answered = false;           // its page has answered the play
  };
  void forget_old_locked(rt::Instant now);

  const rt::Clock& clock_;
  const rt::Duration life_;
  const std::size_t kept_;
  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> keys_;
  std::deque<std::string> order_;             // in minting order, so also in order of their end
  std::set<std::string, std::less<>> pages_;  // sockets that are pages, as many as the pages' limit
};

// The text of `message` for the page on `socket`: a play gets a fresh key of that page's own.
std::string page_text(PlayKeys& keys, const OverlayMessage& message, std::string_view socket);

// The play keys a media request's "qbplay" cookie carries ("<key>.<key>..."), at most `most`.
std::vector<std::string_view> play_keys_of(std::string_view cookie_header, std::size_t most = 32);

}  // namespace qb::server
