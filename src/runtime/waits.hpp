#pragma once
// Waits for coroutines on the runtime that other threads, the clock port and the channels can
// end: a bell any thread may ring, a sleep on the `Timers` port (so a manual clock drives it in
// tests), and waits for a watch channel's next version and for a `Notify` permit; and `race`,
// which runs awaitables side by side and cancels the rest once one has finished. Heavy (Asio):
// include only in .cpp files.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "runtime/channels.hpp"
#include "runtime/clock.hpp"

namespace qb::rt {

namespace asio = boost::asio;

// Holds one ring: rings before a wait count once, and the next wait returns at once.
class Bell {
 public:
  explicit Bell(const asio::any_io_executor& ex) : ch_(std::make_shared<Channel>(ex, 1)) {}
  // Callable from any thread, also after the bell is gone.
  Waker waker() const {
    return [ch = ch_] { ch->try_send(boost::system::error_code{}); };
  }
  asio::awaitable<void> wait() {
    auto ch = ch_;
    co_await ch->async_receive(asio::use_awaitable);
  }

 private:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  std::shared_ptr<Channel> ch_;
};

// True once `d` has passed on the timers' clock.
inline asio::awaitable<bool> sleep_for(Timers& timers, Duration d) {
  Bell bell(co_await asio::this_coro::executor);
  TimerHandle handle = timers.after(d, bell.waker());
  struct Cancel {
    TimerHandle& h;
    ~Cancel() { h.cancel(); }
  } cancel{handle};
  co_await bell.wait();
  co_return true;
}

// Until a version newer than the last one seen exists (true; not yet marked seen), or the sender
// is gone (false).
template <class T>
asio::awaitable<bool> next_version(WatchReceiver<T>& rx) {
  Bell bell(co_await asio::this_coro::executor);
  rx.set_waker(bell.waker());
  for (;;) {
    if (rx.has_changed()) co_return true;
    if (rx.is_closed()) co_return false;
    co_await bell.wait();
  }
}

// Takes the permit, waiting for one when none is stored; true.
inline asio::awaitable<bool> notified(Notify& notify) {
  Bell bell(co_await asio::this_coro::executor);
  notify.set_waker(bell.waker());
  while (!notify.try_take()) co_await bell.wait();
  co_return true;
}

// Runs the awaitables (none of them `void`) side by side on `ex`; once one has finished the
// others are cancelled and waited for. Awaiting it gives a tuple: the finishing order (an array
// of indexes, the first one won), then an exception pointer and a result for each awaitable.
// A plain function on purpose: GCC 12 mishandles coroutines that take awaitables by value (asio's
// `||` operators), freeing a racer's frame before it runs.
template <class Executor, class... Racers>
auto race(const Executor& ex, Racers... racers) {
  return asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(racers), asio::deferred)...)
      .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
}

}  // namespace qb::rt
