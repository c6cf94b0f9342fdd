#pragma once
// Awaiting blocking-pool work from a coroutine. Heavy (Asio): include only in .cpp files.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "runtime/asio.hpp"

namespace qb::rt {

namespace asio = boost::asio;

// Runs `fn` on the blocking pool; the caller resumes on its own executor with the result. The
// task runs to its end even when the caller has gone away. The answer completes the awaiting
// operation itself, posted to the caller's executor: the awaiter is suspended before the task is
// even queued, so an answer from another worker can never come between a check and a wait.
// Parameters are references (copied before the first suspension): GCC 12 mishandles
// non-trivial by-value coroutine parameters here.
template <class T>
asio::awaitable<Result<T>> on_blocking_pool(rt::Runtime& runtime, const std::function<Result<T>()>& fn) {
  std::function<Result<T>()> job = fn;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<T>)>(
      [&runtime](auto handler, std::function<Result<T>()> job) {
        using Handler = decltype(handler);
        auto ex = asio::get_associated_executor(handler);
        // The pool holds the handler in a copyable function; the work guard keeps the caller's
        // context running until the answer is in.
        auto held = std::make_shared<Handler>(std::move(handler));
        runtime.spawn_blocking([held, job = std::move(job), work = asio::make_work_guard(ex)]() mutable {
          Result<T> result = fail("blocking task ended without a result");
          try {
            result = job();
          } catch (const std::exception& e) {
            result = fail(std::string("blocking task failed: ") + e.what());
          } catch (...) {
            result = fail("blocking task failed");
          }
          asio::post(work.get_executor(),
                     [held, result = std::move(result)]() mutable { std::move (*held)(std::move(result)); });
        });
      },
      asio::use_awaitable, std::move(job));
}

}  // namespace qb::rt
