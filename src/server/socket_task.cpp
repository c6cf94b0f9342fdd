#include "server/socket_task.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <numeric>
#include <random>

#include "ids/ids.hpp"

namespace qb::server {

namespace beast = boost::beast;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

SocketSession::SocketSession(std::unique_ptr<OverlaySocketStream> stream, asio::any_io_executor executor,
                             rt::WatchReceiver<bool> stop)
    : stream_(std::move(stream)),
      executor_(executor),
      wake_(std::make_shared<Signal>(executor)),
      stop_(std::move(stop)) {
  stop_.set_waker(wake_->waker());
}

asio::awaitable<bool> SocketSession::send_text(const std::string& text) {
  stream_->ws.text(true);
  auto [ec, n] = co_await stream_->ws.async_write(asio::buffer(text), use_tuple);
  co_return !ec;
}

asio::awaitable<void> SocketSession::read_frames(FrameHandler on_frame) {
  auto self = shared_from_this();
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await stream_->ws.async_read(buffer, use_tuple);
    if (finished_) co_return;
    if (ec) {
      peer_gone_ = true;
      wake_->notify();
      co_return;
    }
    on_frame(buffer);
  }
}

asio::awaitable<void> SocketSession::run(FrameHandler on_frame, std::vector<Source> sources) {
  asio::co_spawn(executor_, read_frames(std::move(on_frame)), asio::detached);
  // The task's own sources, then the page going and the instance stopping.
  const std::size_t page = sources.size(), stop = sources.size() + 1;
  std::vector<std::size_t> order(sources.size() + 2);
  std::iota(order.begin(), order.end(), 0);
  std::minstd_rand rng(static_cast<std::uint32_t>(ids::random_u64()));
  for (;;) {
    std::shuffle(order.begin(), order.end(), rng);
    Turn turn = Turn::Idle;
    for (std::size_t i : order) {
      if (i == page) turn = peer_gone_ ? Turn::End : Turn::Idle;
      else if (i == stop) turn = stop_.borrow() || stop_.is_closed() ? Turn::End : Turn::Idle;
      else turn = co_await sources[i]();
      if (turn != Turn::Idle) break;
    }
    if (turn == Turn::End) break;
    if (turn == Turn::Idle) co_await wake_->wait();
  }
  finished_ = true;
}

void SocketSession::drop() {
  finished_ = true;
  beast::error_code ec;
  beast::get_lowest_layer(stream_->ws).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(stream_->ws).socket().close(ec);
}

}  // namespace qb::server
