#pragma once
// Runs pieces of work one after another, in the order they were given, on threads some spawner
// provides (the blocking pool): at most one piece runs at a time and no thread is held while
// nothing is queued.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace qb::rt {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  using Spawner = std::function<void(std::function<void()>)>;
  explicit SerialQueue(Spawner spawn) : spawn_(std::move(spawn)) {}

  void push(std::function<void()> work) {
    {
      std::lock_guard g(mu_);
      queue_.push_back(std::move(work));
      if (running_) return;
      running_ = true;
    }
    spawn_([self = shared_from_this()] { self->drain(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard g(mu_);
        if (queue_.empty()) {
          running_ = false;
          return;
        }
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        work();
      } catch (...) {
        // One failed piece must not stop the ones behind it.
      }
    }
  }

  Spawner spawn_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
};

}  // namespace qb::rt
