#pragma once
// A change that any number of blocking waiters watch, each under its own limit. Unlike
// `Notify`'s single permit, a wake-up reaches every waiter, and a waiter whose limit passed
// takes nothing from the others.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qb::rt {

class ChangeSignal {
 public:
  // Taken before the waiter looks at the state: a change after it ends the next wait at once.
  std::uint64_t version() {
    std::lock_guard g(mu_);
    return version_;
  }
  void notify() {
    {
      std::lock_guard g(mu_);
      ++version_;
    }
    cv_.notify_all();
  }
  // Wakes the waiters to look at their give-up conditions (a waiter's own time limit passed).
  void poke() {
    { std::lock_guard g(mu_); }
    cv_.notify_all();
  }
  // Until the version moves past `seen` (true) or `give_up` answers true (false).
  bool wait(std::uint64_t seen, const std::function<bool()>& give_up) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return version_ != seen || give_up(); });
    return version_ != seen;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t version_ = 0;
};

}  // namespace qb::rt
