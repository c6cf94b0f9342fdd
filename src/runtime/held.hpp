#pragma once
// Holds pieces of work for a while and hands them on together, in the order they came: a burst
// wakes the thread that runs them once instead of once per piece, and none of them runs while
// the burst is still arriving.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/serial.hpp"

namespace qb::rt {

class HeldQueue : public std::enable_shared_from_this<HeldQueue> {
 public:
  // Up to `limit` pieces wait at most `delay`; one more hands them on at once.
  HeldQueue(Timers& timers, Duration delay, std::shared_ptr<SerialQueue> to, std::size_t limit = 256)
      : timers_(timers), delay_(delay), to_(std::move(to)), limit_(limit) {}
  // What is still held goes on: the pieces are never dropped.
  ~HeldQueue() { hand_on(take()); }

  void push(std::function<void()> work) {
    bool arm = false, full = false;
    {
      std::lock_guard g(mu_);
      held_.push_back(std::move(work));
      arm = held_.size() == 1;
      full = held_.size() >= limit_;
    }
    if (full) hand_on(take());
    else if (arm)
      (void)timers_.after(delay_, [w = weak_from_this()] {
        if (auto self = w.lock()) self->hand_on(self->take());
      });
  }

 private:
  std::vector<std::function<void()>> take() {
    std::lock_guard g(mu_);
    return std::exchange(held_, {});
  }
  void hand_on(std::vector<std::function<void()>> work) { to_->push_all(std::move(work)); }

  Timers& timers_;
  const Duration delay_;
  std::shared_ptr<SerialQueue> to_;
  const std::size_t limit_;
  std::mutex mu_;
  std::vector<std::function<void()>> held_;
};

}  // namespace qb::rt
