#pragma once
// The places of one kind of long answer (media files, owned large made answers, the overlay
// pages' own media). An answer is first written as far as its client's socket takes it; only one
// that found the socket full goes on in a place, so quick readers never take one. At most
// `places` answers hold one at once, and besides those an owner holding none may take one of
// `firsts` kept for that. Each belongs to an owner: this machine's clients share
// every place, the LAN as a whole at most `lan` of them and one LAN address (or one overlay page)
// at most `per_peer`, so the LAN can never crowd this machine out and no one device takes all.
// An answer that finds its kind full waits for a place before its first byte, in order of
// arrival, bounded the same way; while it waits, the slowest placed answer past its grace is
// cut for it. On the network thread. Internal; heavy (Asio).

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>

#include "runtime/clock.hpp"
#include "server/server.hpp"
#include "server/signal.hpp"

namespace qb::server {

struct PlaceOwner {
  std::string id;       // empty: this machine's clients, who share every place
  bool lan = false;     // a LAN address: held to the LAN's share as well
  bool capped = false;  // held to `per_peer`: a LAN address or an overlay page
};

// A placed answer as the places see it, so that a newcomer can cut the slowest one.
class PlaceHolder {
 public:
  virtual ~PlaceHolder() = default;
  // Bytes a second its client has taken since it was placed; none while within its grace.
  virtual std::optional<double> rate_past_grace(rt::Instant now) = 0;
  // Ends the answer; its place is released as its writer sees the connection go.
  virtual void cut() = 0;
};

class Places {
 public:
  Places(PlaceLimits limits, const rt::Clock& clock) : limits_(limits), clock_(clock) {}
  // Whether an answer of `owner` would get a place at once.
  bool can_place(const PlaceOwner& owner) const;
  // Whether it could wait for one.
  bool admits(const PlaceOwner& owner) const;
  // A place now; only when can_place().
  void place(const PlaceOwner& owner, PlaceHolder& holder);
  // A place waited for in order of arrival; `wake` is notified by the hand-over and by whoever
  // ends the wait (the connection closing, its time up), and each wake-up looks again for an
  // answer to cut. False when `keep_waiting` turned false first.
  asio::awaitable<bool> take(const PlaceOwner& owner, PlaceHolder& holder, Signal& wake,
                             const std::function<bool()>& keep_waiting);
  void release(const PlaceOwner& owner, PlaceHolder& holder);

  std::size_t taken() const { return taken_ + firsts_; }
  std::size_t waiting() const { return queue_.size(); }

 private:
  struct Waiter {
    const PlaceOwner* owner;
    PlaceHolder* holder;
    Signal* wake;
    bool granted = false;
  };
  struct Held {
    PlaceHolder* holder;
    bool lan;
    bool first;  // one of the places kept for an owner's first
    bool cut = false;
  };
  struct OwnerCount {
    std::size_t placed = 0;
    std::size_t waiting = 0;
  };
  // Whether a place of the shared ones is free to `owner`; else whether a kept first one is.
  bool shared_free(const PlaceOwner& owner) const;
  bool first_free(const PlaceOwner& owner) const;
  // Hands free places to the first waiters that may take them.
  void hand_over();
  // Cuts the slowest placed answer past its grace that stands in `owner`'s way, unless one cut
  // for a waiter is still on its way out.
  void cut_for(const PlaceOwner& owner);
  void forget_if_empty(const PlaceOwner& owner);

  PlaceLimits limits_;
  const rt::Clock& clock_;
  std::size_t taken_ = 0;   // of the shared places
  std::size_t firsts_ = 0;  // of the kept first ones
  std::size_t lan_taken_ = 0;
  std::map<std::string, OwnerCount> owners_;
  std::list<Waiter*> queue_;
  std::list<Held> held_;
};

}  // namespace qb::server
