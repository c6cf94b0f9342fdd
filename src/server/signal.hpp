#pragma once
// A wake-up for one coroutine of the server: notify() from any thread, wait() on the waiter's
// executor. Internal; heavy (Asio).

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "runtime/channels.hpp"

namespace qb::server {

namespace asio = boost::asio;

// A notify before the wait is kept, several count as one.
class Signal : public std::enable_shared_from_this<Signal> {
 public:
  explicit Signal(asio::any_io_executor ex) : ex_(ex), timer_(ex, asio::steady_timer::time_point::max()) {}
  void notify();
  asio::awaitable<void> wait();
  asio::any_io_executor executor() { return ex_; }
  // On the executor: the waiter waits and no wake-up is pending for it.
  bool idle() const { return waiting_ && !pending_; }
  rt::Waker waker() {
    return [w = weak_from_this()] {
      if (auto s = w.lock()) s->notify();
    };
  }

 private:
  asio::any_io_executor ex_;
  std::atomic<bool> queued_{false};  // a wake-up is already on its way
  asio::steady_timer timer_;
  // Touched only on `ex_`.
  bool pending_ = false;
  bool waiting_ = false;
};

}  // namespace qb::server
