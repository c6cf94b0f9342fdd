/*
 * Counts who holds a place, queues who waits for one, and moves waiters into places as these come
 * free. take() places at once or queues a waiter and sleeps; release() lowers the counts and runs
 * hand_over(), which places waiters and wakes them. The shared, first, LAN and per-owner counts
 * have to move together with the held list and the queue, so every place() needs one release()
 * with the same owner and holder.
 */
#include "server/places.hpp"

#include <algorithm>

namespace qb::server {

bool Places::shared_free(const PlaceOwner& owner) const {
  if (taken_ >= limits_.places) return false;
  if (owner.lan && lan_taken_ >= limits_.lan) return false;
  if (!owner.capped) return true;
  auto it = owners_.find(owner.id);
  return it == owners_.end() || it->second.placed < limits_.per_peer;
}

// With 4 shared places all taken and 2 kept firsts, a capped owner holding nothing still gets in
// while firsts_ is below 2. Its second answer does not, as its placed count is then 1. The LAN
// limit applies here too.
bool Places::first_free(const PlaceOwner& owner) const {
  if (!owner.capped || firsts_ >= limits_.firsts) return false;
  if (owner.lan && lan_taken_ >= limits_.lan) return false;
  auto it = owners_.find(owner.id);
  return it == owners_.end() || it->second.placed == 0;
}

bool Places::can_place(const PlaceOwner& owner) const { return shared_free(owner) || first_free(owner); }

// Whoever waits could not be placed when places last freed: a newcomer that can be placed now
// passes nobody who could.
bool Places::admits(const PlaceOwner& owner) const {
  if (can_place(owner)) return true;
  if (queue_.size() >= limits_.waiting) return false;
  if (!owner.capped) return true;
  auto it = owners_.find(owner.id);
  return it == owners_.end() || it->second.waiting < limits_.per_peer_waiting;
}

void Places::place(const PlaceOwner& owner, PlaceHolder& holder) {
  // Decided before any count moves, since shared_free() reads those counts. Held remembers the
  // answer so that release() lowers the same counter.
  const bool first = !shared_free(owner);
  ++(first ? firsts_ : taken_);
  if (owner.lan) ++lan_taken_;
  ++owners_[owner.id].placed;
  held_.push_back(Held{&holder, owner.lan, first});
}

void Places::forget_if_empty(const PlaceOwner& owner) {
  auto it = owners_.find(owner.id);
  if (it != owners_.end() && it->second.placed == 0 && it->second.waiting == 0) owners_.erase(it);
}

void Places::cut_for(const PlaceOwner& owner) {
  // A cut answer keeps its place until release() removes its entry. Every wake-up of a waiter
  // comes back here, so without this check one wait could end several answers.
  if (std::any_of(held_.begin(), held_.end(), [](const Held& h) { return h.cut; })) return;
  const bool lan_full = owner.lan && lan_taken_ >= limits_.lan;
  if (!lan_full && taken_ < limits_.places) return;  // only its own share holds it back
  if (owner.capped) {
    auto it = owners_.find(owner.id);
    // An owner at its own limit gains nothing from another's place coming free.
    if (it != owners_.end() && it->second.placed >= limits_.per_peer) return;
  }
  const rt::Instant now = clock_.now();
  Held* slowest = nullptr;
  double slowest_rate = 0;
  for (Held& h : held_) {
    if (lan_full && !h.lan) continue;  // a place of this machine's would not free the LAN's share
    const auto rate = h.holder->rate_past_grace(now);
    if (!rate) continue;
    if (!slowest || *rate < slowest_rate) {
      slowest = &h;
      slowest_rate = *rate;
    }
  }
  if (!slowest) return;
  slowest->cut = true;
  slowest->holder->cut();
}

asio::awaitable<bool> Places::take(const PlaceOwner& owner, PlaceHolder& holder, Signal& wake,
                                   const std::function<bool()>& keep_waiting) {
  if (can_place(owner)) {
    place(owner, holder);
    co_return true;
  }
  // The queue holds a bare pointer into this coroutine's frame, so the waiter has to be out of the
  // queue before the frame ends: hand_over() removes it when granting, the erase below when the
  // wait is given up.
  Waiter me{&owner, &holder, &wake};
  auto at = queue_.insert(queue_.end(), &me);
  ++owners_[owner.id].waiting;
  while (!me.granted && keep_waiting()) {
    cut_for(owner);
    co_await wake.wait();
  }
  if (me.granted) co_return true;  // the hand-over placed it already
  queue_.erase(at);
  --owners_[owner.id].waiting;
  forget_if_empty(owner);
  hand_over();  // a waiter behind this one may have been held back by its order alone
  co_return false;
}

void Places::release(const PlaceOwner& owner, PlaceHolder& holder) {
  auto held = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.holder == &holder; });
  if (held != held_.end()) {
    --(held->first ? firsts_ : taken_);
    held_.erase(held);
  }
  if (owner.lan) --lan_taken_;
  --owners_[owner.id].placed;
  forget_if_empty(owner);
  hand_over();
}

void Places::hand_over() {
  for (auto it = queue_.begin(); it != queue_.end();) {
    Waiter* w = *it;
    if (!can_place(*w->owner)) {
      ++it;
      continue;
    }
    it = queue_.erase(it);
    // The count moves from waiting to placed before the waiter resumes, so a newcomer running in
    // between cannot take the same place.
    --owners_[w->owner->id].waiting;
    place(*w->owner, *w->holder);
    w->granted = true;
    w->wake->notify();
  }
}

}  // namespace qb::server
