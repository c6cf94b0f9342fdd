#pragma once
// Runs pieces of work one after another, in the order they were given, on threads some spawner
// provides (the blocking pool): at most one piece runs at a time and no thread is held while
// nothing is queued.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qb::rt {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  using Spawner = std::function<void(std::function<void()>)>;
  explicit SerialQueue(Spawner spawn) : spawn_(std::move(spawn)) {}

  void push(std::function<void()> work) {
    std::unique_lock g(mu_);
    queue_.push_back(std::move(work));
    start(g);
  }
  // Several pieces at once, behind what is queued: one spawn at the most.
  void push_all(std::vector<std::function<void()>> work) {
    std::unique_lock g(mu_);
    for (auto& piece : work) queue_.push_back(std::move(piece));
    start(g);
  }

 private:
  // Under `g`: a thread for the queue unless one runs or nothing waits.
  void start(std::unique_lock<std::mutex>& g) {
    if (running_ || queue_.empty()) return;
    running_ = true;
    g.unlock();
    spawn_([self = shared_from_this()] { self->drain(); });
  }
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
