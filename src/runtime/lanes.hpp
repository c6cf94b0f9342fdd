#pragma once
// Runs pieces of work on threads some spawner provides (the blocking pool), a few at a time, in
// the order they came: work that may wait long (a sound device that stalls) neither holds up
// the queue that handed it on nor takes a thread per piece. Only so many wait; beyond that the
// oldest waiting piece gives way, since it is the one most likely of no use by now.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace qb::rt {

class Lanes : public std::enable_shared_from_this<Lanes> {
 public:
  using Spawner = std::function<void(std::function<void()>)>;
  Lanes(Spawner spawn, std::size_t width, std::size_t waiting_limit)
      : spawn_(std::move(spawn)), width_(width), limit_(waiting_limit) {}

  // False when a waiting piece was dropped to make room for this one.
  bool push(std::function<void()> work) {
    std::unique_lock g(mu_);
    bool dropped = false;
    if (waiting_.size() >= limit_) {
      waiting_.pop_front();
      dropped = true;
    }
    waiting_.push_back(std::move(work));
    if (running_ >= width_) return !dropped;
    ++running_;
    g.unlock();
    spawn_([self = shared_from_this()] { self->drain(); });
    return !dropped;
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard g(mu_);
        if (waiting_.empty()) {
          --running_;
          return;
        }
        work = std::move(waiting_.front());
        waiting_.pop_front();
      }
      try {
        work();
      } catch (...) {
        // One failed piece must not stop the ones behind it.
      }
    }
  }

  Spawner spawn_;
  const std::size_t width_;
  const std::size_t limit_;
  std::mutex mu_;
  std::deque<std::function<void()>> waiting_;
  std::size_t running_ = 0;
};

}  // namespace qb::rt
