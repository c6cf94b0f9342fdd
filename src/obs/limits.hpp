#pragma once
// Bounds a whole OBS operation in time. The work is a callable that owns everything it uses
// (a lambda with its captures): when the limit passes first, the work is cancelled and left
// to unwind on its own, its connection dropped, and the caller gets `on_expiry` at once. A
// `Cutoff` ends it the same way before its limit, when what it was for no longer holds.
// Heavy (Asio): include only in .cpp files.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "error/error.hpp"
#include "runtime/clock.hpp"

namespace qb::obs {

template <class T>
using Work = std::function<boost::asio::awaitable<Result<T>>()>;

// Ends one time_limit early, from any thread; a cut before the operation starts ends it at once.
class Cutoff {
 public:
  void cut() {
    std::function<void()> hook;
    {
      std::lock_guard g(mu_);
      cut_ = true;
      hook = hook_;
    }
    if (hook) hook();
  }
  bool was_cut() const {
    std::lock_guard g(mu_);
    return cut_;
  }
  // The operation's own side: `hook` runs on the first cut (now, if one came already).
  void on_cut(std::function<void()> hook) {
    bool now;
    {
      std::lock_guard g(mu_);
      hook_ = hook;
      now = cut_;
    }
    if (now) hook();
  }

 private:
  mutable std::mutex mu_;
  bool cut_ = false;
  std::function<void()> hook_;
};

template <class T>
boost::asio::awaitable<Result<T>> time_limit(rt::Duration limit, const Work<T>& work, const Error& on_expiry,
                                             const std::shared_ptr<Cutoff>& cutoff = nullptr,
                                             const Error& on_cut = Error("abandoned")) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  struct State {
    explicit State(asio::any_io_executor e) : strand(asio::make_strand(e)), timer(strand) {}
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    asio::cancellation_signal cancel;
    std::mutex mu;
    std::optional<Result<T>> result;
  };
  auto st = std::make_shared<State>(ex);
  st->timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(limit));
  Work<T> owned = work;
  asio::co_spawn(st->strand, std::move(owned),
                 asio::bind_cancellation_slot(st->cancel.slot(), [st](std::exception_ptr e, Result<T> r) {
                   {
                     std::lock_guard g(st->mu);
                     if (st->result) return;
                     st->result = e ? Result<T>(fail("OBS operation failed")) : std::move(r);
                   }
                   st->timer.cancel();  // on the strand, like the wait's start
                 }));
  if (cutoff) {
    cutoff->on_cut([st, on_cut] {
      asio::post(st->strand, [st, on_cut] {
        {
          std::lock_guard g(st->mu);
          if (st->result) return;
          st->result = fail(on_cut);
        }
        st->timer.cancel();
        st->cancel.emit(asio::cancellation_type::all);
      });
    });
  }
  // Look and start waiting on the strand, so a finish cannot slip in between.
  co_await asio::post(st->strand, asio::use_awaitable);
  bool done;
  {
    std::lock_guard g(st->mu);
    done = st->result.has_value();
  }
  if (!done) co_await st->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto cs = co_await asio::this_coro::cancellation_state;
  const bool cancelled = cs.cancelled() != asio::cancellation_type::none;
  std::lock_guard g(st->mu);
  if (cancelled && !st->result) {
    // The caller itself is being abandoned: the work goes with it, and no expiry is reported.
    st->result = fail(on_expiry);
    asio::post(st->strand, [st] { st->cancel.emit(asio::cancellation_type::all); });
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  if (st->result) co_return std::move(*st->result);
  st->result = fail(on_expiry);  // a late finish is ignored
  asio::post(st->strand, [st] { st->cancel.emit(asio::cancellation_type::all); });
  co_return fail(on_expiry);
}

}  // namespace qb::obs
