/*
 * Reads real time from the standard library's clocks, and offers a manual clock whose monotonic
 * time moves only through `advance`. The manual clock derives wall time by adding `now_` to an
 * origin, so both advance together. `after` files callbacks in a map sorted by deadline, and
 * `advance` takes them from its front.
 */
#include "runtime/clock.hpp"

namespace qb::rt {

Instant SystemClock::now() const { return Instant{std::chrono::steady_clock::now().time_since_epoch()}; }

std::int64_t SystemClock::wall_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

SystemClock& SystemClock::instance() {
  static SystemClock c;
  return c;
}

Instant ManualClock::now() const {
  std::lock_guard g(mu_);
  return Instant{now_};
}

std::int64_t ManualClock::wall_ms() const {
  std::lock_guard g(mu_);
  return wall_origin_ms_ + std::chrono::duration_cast<milliseconds>(now_).count();
}

void ManualClock::set_wall_ms(std::int64_t ms) {
  std::lock_guard g(mu_);
  // Rebases the origin so that `wall_ms` reads `ms` now: at 5 s, setting 100000 stores 95000.
  wall_origin_ms_ = ms - std::chrono::duration_cast<milliseconds>(now_).count();
}

TimerHandle ManualClock::after(Duration delay, std::function<void()> fn) {
  std::lock_guard g(mu_);
  // The rising id makes timers with equal deadlines fire in the order they were added; a negative
  // delay counts as zero.
  auto key = std::make_pair(now_ + (delay < Duration{0} ? Duration{0} : delay), ++next_id_);
  timers_.emplace(key, std::move(fn));
  return TimerHandle([this, key] {
    std::lock_guard g2(mu_);
    timers_.erase(key);
  });
}

void ManualClock::advance(Duration d) {
  Duration target;
  {
    std::lock_guard g(mu_);
    target = now_ + d;
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard g(mu_);
      auto it = timers_.begin();
      if (it == timers_.end() || it->first.first > target) {
        now_ = target;
        return;
      }
      if (it->first.first > now_) now_ = it->first.first;
      fn = std::move(it->second);
      timers_.erase(it);
    }
    // Runs with the mutex released, since `fn` may call `now`, `after` or a cancel, which lock it.
    fn();  // may schedule further timers, which fire in this same advance when due
  }
}

std::size_t ManualClock::pending() const {
  std::lock_guard g(mu_);
  return timers_.size();
}

std::vector<Duration> ManualClock::pending_delays() const {
  std::lock_guard g(mu_);
  std::vector<Duration> out;
  for (const auto& [key, fn] : timers_) out.push_back(key.first - now_);
  return out;
}

}  // namespace qb::rt
