#pragma once
// The keys that let an overlay page's media take the page's own lane. Each play sent to a page
// carries a fresh key, which the page puts on that play's media addresses ("?play=<key>"): only
// a request with a live key is the page's, whatever its headers claim. Keys are random, live a
// few minutes and are never logged; the table keeps only the newest, so a flood of plays cannot
// grow it. Any thread. Internal.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "overlay/protocol.hpp"
#include "runtime/clock.hpp"

namespace qb::server {

class PlayKeys {
 public:
  PlayKeys(const rt::Clock& clock, rt::Duration life, std::size_t kept = 256)
      : clock_(clock), life_(life), kept_(kept) {}
  std::string mint();
  bool live(std::string_view key);

 private:
  const rt::Clock& clock_;
  const rt::Duration life_;
  const std::size_t kept_;
  std::mutex mu_;
  struct Entry {
    rt::Instant dies;
    std::uint64_t order;  // in minting order
  };
  std::map<std::string, Entry, std::less<>> keys_;
  std::uint64_t minted_ = 0;
};

// The text of `message` for one page: a play gets a fresh key of that page's own.
std::string page_text(PlayKeys& keys, const OverlayMessage& message);

// The play key of a media request's query ("play=<key>"); empty when it has none.
std::string_view play_key_of(std::string_view query);

}  // namespace qb::server
