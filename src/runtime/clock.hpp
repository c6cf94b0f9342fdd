#pragma once
// Time as the engine and the rules see it: a monotonic instant (cooldowns, limits) and the wall
// clock in Unix milliseconds (activity entries, creation times). Timers are a port too, so rules
// over 600 s run in milliseconds under a manual clock in tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qb::rt {

using Duration = std::chrono::nanoseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Time since an arbitrary fixed start; only differences mean anything.
struct Instant {
  Duration since_origin{0};
  auto operator<=>(const Instant&) const = default;
  Instant operator+(Duration d) const { return Instant{since_origin + d}; }
};

// How long ago `earlier` was, as seen from `now`; zero when `earlier` is in the future.
inline Duration saturating_elapsed(Instant earlier, Instant now) {
  return now.since_origin > earlier.since_origin ? now.since_origin - earlier.since_origin : Duration{0};
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Milliseconds since the Unix epoch (negative before 1970).
  virtual std::int64_t wall_ms() const = 0;
};

// Cancels its timer when cancel() is called; dropping the handle leaves the timer running.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  void cancel() {
    if (cancel_) cancel_();
    cancel_ = nullptr;
  }

 private:
  std::function<void()> cancel_;
};

class Timers {
 public:
  virtual ~Timers() = default;
  // Runs `fn` once, `delay` from now, on a worker of the timer's owner.
  virtual TimerHandle after(Duration delay, std::function<void()> fn) = 0;
};

class SystemClock final : public Clock {
 public:
  Instant now() const override;
  std::int64_t wall_ms() const override;
  static SystemClock& instance();
};

// A clock that moves only when told; timers scheduled on it fire during advance(), in deadline
// order, on the advancing thread, with now() set to each timer's deadline.
class ManualClock final : public Clock, public Timers {
 public:
  explicit ManualClock(std::int64_t wall_ms = 1'700'000'000'000) : wall_origin_ms_(wall_ms) {}
  Instant now() const override;
  std::int64_t wall_ms() const override;
  TimerHandle after(Duration delay, std::function<void()> fn) override;

  void advance(Duration d);
  // Fires every timer already due without moving the clock.
  void run_due() { advance(Duration{0}); }
  std::size_t pending() const;
  // How long until each armed timer fires, soonest first: lets a test tell which timer is armed
  // (a back-off from a read limit) before it moves the clock.
  std::vector<Duration> pending_delays() const;
  void set_wall_ms(std::int64_t ms);

 private:
  mutable std::mutex mu_;
  Duration now_{0};
  std::int64_t wall_origin_ms_;
  std::uint64_t next_id_ = 0;
  std::multimap<std::pair<Duration, std::uint64_t>, std::function<void()>> timers_;
};

}  // namespace qb::rt
