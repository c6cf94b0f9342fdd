#pragma once
// Runs a job that outside events ask for, paced: at most one run at a time and one more pending,
// and runs start at least `gap` apart. Asks while a run goes or while the gap lasts merge into
// that one pending run, so a flood of asks costs a run per gap however long it lasts, and the
// last ask is always followed by a run that starts after it.
//
//   auto runs = rt::PacedRuns::make(clock, timers, gap, spawn, job);
//   runs->ask();

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/clock.hpp"

namespace qb::rt {

class PacedRuns : public std::enable_shared_from_this<PacedRuns> {
 public:
  using Spawn = std::function<void(std::function<void()>)>;

  // `spawn` runs a loop off the asking thread (none: on it); `timers` may be null, and the
  // runs are then merged but not spaced.
  static std::shared_ptr<PacedRuns> make(const Clock& clock, Timers* timers, Duration gap, Spawn spawn,
                                         std::function<void()> job) {
    return std::shared_ptr<PacedRuns>(new PacedRuns(clock, timers, gap, std::move(spawn), std::move(job)));
  }
  ~PacedRuns() { timer_.cancel(); }

  void ask() {
    std::unique_lock l(mu_);
    if (running_) {
      pending_ = true;
      return;
    }
    if (armed_) return;  // the armed run starts after this ask: it covers it
    start_or_arm(l);
  }

 private:
  PacedRuns(const Clock& clock, Timers* timers, Duration gap, Spawn spawn, std::function<void()> job)
      : clock_(clock), timers_(timers), gap_(gap), spawn_(std::move(spawn)), job_(std::move(job)) {}

  // With the lock held and nothing running or armed; releases it.
  void start_or_arm(std::unique_lock<std::mutex>& l) {
    Instant now = clock_.now();
    if (timers_ && last_start_ && now < *last_start_ + gap_) {
      armed_ = true;
      Duration wait = (*last_start_ + gap_).since_origin - now.since_origin;
      l.unlock();
      // Armed outside the lock: a manual clock may fire at once on this thread.
      TimerHandle t = timers_->after(wait, [w = weak_from_this()] {
        if (auto self = w.lock()) self->fire();
      });
      std::lock_guard g(mu_);
      timer_ = std::move(t);
      return;
    }
    running_ = true;
    last_start_ = now;
    l.unlock();
    launch();
  }

  void fire() {
    {
      std::lock_guard g(mu_);
      if (!armed_) return;
      armed_ = false;
      running_ = true;
      last_start_ = clock_.now();
    }
    launch();
  }

  void launch() {
    auto loop = [w = weak_from_this()] {
      if (auto self = w.lock()) self->run();
    };
    if (spawn_) spawn_(std::move(loop));
    else loop();
  }

  void run() {
    job_();
    std::unique_lock l(mu_);
    running_ = false;
    if (!pending_) return;
    pending_ = false;
    start_or_arm(l);
  }

  const Clock& clock_;
  Timers* timers_;
  const Duration gap_;
  const Spawn spawn_;
  const std::function<void()> job_;
  std::mutex mu_;
  bool running_ = false;
  bool pending_ = false;
  bool armed_ = false;
  std::optional<Instant> last_start_;
  TimerHandle timer_;
};

}  // namespace qb::rt
