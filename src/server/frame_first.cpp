/*
 * Writes a play's overlay frame at once when the page's socket is idle on its own thread, and
 * otherwise counts it as left to the loop, so the HTTP answer knows to yield.
 */
#include "server/frame_first.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/play_keys.hpp"
#include "server/socket_task.hpp"

namespace qb::server {

rt::Waker FrameFirst::socket_waker(std::weak_ptr<SocketSession> session, std::string socket, OverlayReceiver& rx,
                                   PlayKeys& keys, rt::Waker wake,
                                   std::function<void(const rt::BroadcastRecv<OverlayMessage>&)> lagged) {
  // This object, rx and keys are held by address and must outlive the waker; the weak session is
  // not kept alive by it.
  return [this, session = std::move(session), socket = std::move(socket), rx = &rx, keys = &keys,
          wake = std::move(wake), lagged = std::move(lagged)] {
    auto s = session.lock();
    const bool session_thread = s && s->on_own_thread();
    if (session_thread && s->idle()) {
      auto got = rx->try_recv();
      if (auto* m = std::get_if<OverlayMessage>(&got)) return s->send_now(page_text(*keys, *m, socket));
      lagged(got);
    }
    if (session_thread) left_for_loop_.fetch_add(1, std::memory_order_relaxed);
    wake();
  };
}

boost::asio::awaitable<void> FrameFirst::before_answer(std::uint64_t mark) const {
  // A mark of 5 against a count of 6 means a frame was left, so the answer requeues itself once.
  if (left_for_loop_.load(std::memory_order_relaxed) == mark) co_return;
  auto ex = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(ex, boost::asio::use_awaitable);
}

}  // namespace qb::server
