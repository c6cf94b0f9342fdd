#include "server/places.hpp"

namespace qb::server {

bool Places::can_place(const IpAddress& peer) const {
  if (taken_ >= limits_.places) return false;
  auto it = peers_.find(peer);
  return it == peers_.end() || it->second.placed < limits_.per_peer;
}

// Whoever waits could not be placed when places last freed (their peer was at its share, or
// none was free): a newcomer that can be placed now passes nobody who could.
bool Places::admits(const IpAddress& peer) const {
  if (can_place(peer)) return true;
  if (queue_.size() >= limits_.waiting) return false;
  auto it = peers_.find(peer);
  return it == peers_.end() || it->second.waiting < limits_.per_peer_waiting;
}

void Places::place(const IpAddress& peer) {
  ++taken_;
  ++peers_[peer].placed;
}

void Places::forget_if_empty(const IpAddress& peer) {
  auto it = peers_.find(peer);
  if (it != peers_.end() && it->second.placed == 0 && it->second.waiting == 0) peers_.erase(it);
}

asio::awaitable<bool> Places::take(const IpAddress& peer, Signal& wake, const std::function<bool()>& open) {
  if (can_place(peer)) {
    place(peer);
    co_return true;
  }
  Waiter me{peer, &wake};
  auto at = queue_.insert(queue_.end(), &me);
  ++peers_[peer].waiting;
  while (!me.granted && open()) co_await wake.wait();
  if (me.granted) co_return true;  // the hand-over counted the place already
  queue_.erase(at);
  --peers_[peer].waiting;
  forget_if_empty(peer);
  hand_over();  // a waiter behind this one may have been held back by its order alone
  co_return false;
}

void Places::release(const IpAddress& peer) {
  --taken_;
  --peers_[peer].placed;
  forget_if_empty(peer);
  hand_over();
}

void Places::hand_over() {
  for (auto it = queue_.begin(); it != queue_.end() && taken_ < limits_.places;) {
    Waiter* w = *it;
    if (!can_place(w->peer)) {
      ++it;
      continue;
    }
    it = queue_.erase(it);
    --peers_[w->peer].waiting;
    place(w->peer);
    w->granted = true;
    w->wake->notify();
  }
}

}  // namespace qb::server
