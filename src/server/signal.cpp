#include "server/signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qb::server {

void Signal::notify() {
  if (queued_.exchange(true)) return;  // several wake-ups before the waiter runs count as one
  auto wake = [self = shared_from_this()] {
    self->queued_ = false;
    self->pending_ = true;
    if (self->waiting_) self->timer_.cancel();
  };
  // On the network loop's own thread (a play answered there, waking the overlay sockets) the
  // waiter's state is touched at once: that loop has one thread, so nothing else runs meanwhile.
  if (auto* loop = ex_.target<asio::io_context::executor_type>(); loop && loop->running_in_this_thread()) {
    wake();
    return;
  }
  asio::post(ex_, std::move(wake));
}

asio::awaitable<void> Signal::wait() {
  if (!pending_) {
    waiting_ = true;
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    waiting_ = false;
  }
  pending_ = false;
}

}  // namespace qb::server
