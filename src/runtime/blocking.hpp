#pragma once
// Awaiting blocking-pool work from a coroutine. Heavy (Asio): include only in .cpp files.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/asio.hpp"

namespace qb::rt {

namespace asio = boost::asio;

// Runs `fn` on the blocking pool; the caller resumes on its own executor. The task runs to its
// end even when the caller has gone away. Parameters are references (copied before the first
// suspension): GCC 12 mishandles non-trivial by-value coroutine parameters here.
template <class T>
asio::awaitable<Result<T>> on_blocking_pool(rt::Runtime& runtime, const std::function<Result<T>()>& fn) {
  struct State {
    explicit State(asio::any_io_executor ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    std::optional<Result<T>> result;  // set on the caller's executor
  };
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<State>(ex);
  runtime.spawn_blocking([state, fn, ex] {
    Result<T> result = fail("blocking task ended without a result");
    try {
      result = fn();
    } catch (const std::exception& e) {
      result = fail(std::string("blocking task failed: ") + e.what());
    } catch (...) {
      result = fail("blocking task failed");
    }
    asio::post(ex, [state, result = std::move(result)]() mutable {
      state->result = std::move(result);
      state->timer.cancel();
    });
  });
  while (!state->result) co_await state->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return std::move(*state->result);
}

}  // namespace qb::rt
