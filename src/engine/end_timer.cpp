#include "engine/play.hpp"

namespace qb::engine {

namespace {

// Under the engine lock: the deadline the end timer should now be armed for, if it must be
// (re-)armed; a timer already armed for that deadline or an earlier one stays.
std::optional<Engine::EndTimer> end_timer_to_arm_locked(EndDeadlines& d) {
  if (d.soonest.empty()) return std::nullopt;
  Instant at = d.soonest.begin()->first;
  if (d.armed && *d.armed <= at) return std::nullopt;
  d.armed = at;
  return std::pair{at, ++d.generation};
}

void arm_end_timer(Engine& e, Instant at, std::uint64_t generation);

}  // namespace

void Engine::keep_end_signal(const std::string& play_id, rt::OneshotSender<std::monostate> over) {
  std::lock_guard g(mu_);
  if (!state_.playing.contains(play_id)) return;  // `over` is dropped here
  state_.end_signals.erase(play_id);              // a signal already stored fires
  state_.end_signals.emplace(play_id, std::move(over));
}

std::optional<Engine::EndTimer> Engine::add_end_deadline(const std::string& play_id, rt::Duration delay) {
  std::lock_guard g(mu_);
  // A play that already ended (its page answered at once) gets no deadline.
  if (!state_.playing.contains(play_id)) return std::nullopt;
  state_.end_deadlines.add(play_id, clock_->now() + delay);
  return end_timer_to_arm_locked(state_.end_deadlines);
}

Engine::DuePlays Engine::take_due_plays(std::uint64_t generation) {
  std::lock_guard g(mu_);
  DuePlays out;
  auto& d = state_.end_deadlines;
  if (generation != d.generation) return out;  // replaced by a timer for an earlier deadline
  d.armed.reset();
  Instant now = clock_->now();
  while (!d.soonest.empty() && d.soonest.begin()->first <= now) {
    out.due.push_back(d.soonest.begin()->second);
    d.remove(out.due.back());
  }
  out.next = end_timer_to_arm_locked(d);
  return out;
}

namespace {

// The end timer fired: every play whose deadline passed ends, and the timer is armed for the
// next deadline.
void end_due_plays(Engine& e, std::uint64_t generation) {
  auto [due, next] = e.take_due_plays(generation);
  if (next) arm_end_timer(e, next->first, next->second);
  for (const auto& play_id : due) engine_play_ended(e, play_id);
}

void arm_end_timer(Engine& e, Instant at, std::uint64_t generation) {
  std::weak_ptr<Engine> weak = e.weak_from_this();
  (void)e.timers().after(rt::saturating_elapsed(e.clock().now(), at), [weak, generation] {
    if (auto eng = weak.lock()) end_due_plays(*eng, generation);
  });
}

}  // namespace

void end_play_after_hold(Engine& e, const std::string& play_id, rt::Duration delay) {
  if (!e.ports().timers) return;
  auto arm = e.add_end_deadline(play_id, delay);
  if (arm) arm_end_timer(e, arm->first, arm->second);
}

}  // namespace qb::engine
