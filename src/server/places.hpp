#pragma once
// The places of one kind of long answer (media files, large made answers, the overlay pages'
// own media). An answer is first written as far as its client's socket takes it; only one that
// found the socket full goes on in a place, so quick readers never take one. At most `places`
// answers hold one at once and one peer address at most `per_peer` of them, so no single
// client can take them all; the rest wait in order of arrival, bounded the same way, and an
// answer that could not even wait is refused before its first byte. On the network thread.
// Internal; heavy (Asio).

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <list>
#include <map>

#include "server/access.hpp"
#include "server/server.hpp"
#include "server/signal.hpp"

namespace qb::server {

class Places {
 public:
  explicit Places(PlaceLimits limits) : limits_(limits) {}
  // Whether an answer for `peer` would get a place or could wait for one.
  bool admits(const IpAddress& peer) const;
  // A place for `peer`, waited for in order of arrival. False when `open` turned false while it
  // waited; `wake` is notified by whoever closes the connection, and by the hand-over.
  asio::awaitable<bool> take(const IpAddress& peer, Signal& wake, const std::function<bool()>& open);
  void release(const IpAddress& peer);

  std::size_t taken() const { return taken_; }
  std::size_t waiting() const { return queue_.size(); }

 private:
  struct Waiter {
    IpAddress peer;
    Signal* wake;
    bool granted = false;
  };
  struct PeerCount {
    std::size_t placed = 0;
    std::size_t waiting = 0;
  };
  bool can_place(const IpAddress& peer) const;
  void place(const IpAddress& peer);
  // Hands free places to the first waiters whose peers are below their share.
  void hand_over();
  void forget_if_empty(const IpAddress& peer);

  PlaceLimits limits_;
  std::size_t taken_ = 0;
  std::map<IpAddress, PeerCount> peers_;
  std::list<Waiter*> queue_;
};

}  // namespace qb::server
