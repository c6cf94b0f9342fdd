#include "server/socket_task.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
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
  write_started();
  auto [ec, n] = co_await stream_->ws.async_write(asio::buffer(text), use_tuple);
  write_ended();
  co_return !ec;
}

void SocketSession::write_started() {
  ++write_number_;
  if (writes_++ == 0 && keep_) write_since_ = keep_->clock.now();
}

// Only a write still waiting at a second tick counts as held up: one merely in flight when the
// clock jumped (a suspended machine) is not.
void SocketSession::watch_write() {
  if (finished_ || !keep_ || writes_ == 0) return;  // the loop takes the tick itself
  const bool same_write = watched_write_ == write_number_;
  watched_write_ = write_number_;
  const rt::Instant now = keep_->clock.now();
  if (same_write && (rt::saturating_elapsed(keep_->last_seen, now) > keep_->timings.silence_limit ||
                     rt::saturating_elapsed(write_since_, now) >= keep_->timings.write_limit)) {
    cut();
    return;
  }
  schedule_tick();  // the loop cannot re-arm it while it waits
}

void SocketSession::cut_soon() {
  asio::post(executor_, [self = shared_from_this()] { self->cut(); });
}

void SocketSession::cut() {
  beast::error_code ec;
  auto& socket = beast::get_lowest_layer(stream_->ws).socket();
  // A graceful close would leave the unsent frames queued in the kernel for minutes.
  socket.set_option(asio::ip::tcp::socket::linger(true, 0), ec);
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

bool SocketSession::on_own_thread() const {
  auto* loop = executor_.target<asio::io_context::executor_type>();
  return loop && loop->running_in_this_thread();
}

void SocketSession::send_now(std::string text) {
  writing_ = true;
  auto held = std::make_shared<std::string>(std::move(text));
  stream_->ws.text(true);
  write_started();
  stream_->ws.async_write(asio::buffer(*held), [self = shared_from_this(), held](beast::error_code ec, std::size_t) {
    self->write_ended();
    self->writing_ = false;
    if (ec) self->peer_gone_ = true;
    self->wake_->notify();
  });
}

void SocketSession::keep_alive(const rt::Clock& clock, rt::Timers& timers, const SocketKeepAlive& timings,
                               std::function<void()> heard) {
  keep_.emplace(KeepAlive{clock, timers, timings, std::move(heard), clock.now(), clock.now(), {}});
  // What the page says is the task's business; that it said something (a pong included) keeps it alive.
  stream_->ws.control_callback([this](beast::websocket::frame_type, beast::string_view) { this->heard(); });
}

void SocketSession::heard() {
  if (!keep_) return;
  keep_->last_seen = keep_->clock.now();
  if (keep_->heard) keep_->heard();
}

// Armed by the loop after each ping, or by watch_write() while a write holds the loop: the next
// tick after now, replacing one already armed.
void SocketSession::schedule_tick() {
  const rt::Instant now = keep_->clock.now();
  while (keep_->next_tick <= now) keep_->next_tick = keep_->next_tick + keep_->timings.ping_period;
  rt::Duration delay = rt::saturating_elapsed(now, keep_->next_tick);
  keep_->timer.cancel();
  keep_->timer = keep_->timers.after(delay, [due = keep_->due, wake = waker(), w = weak_from_this(), ex = executor_] {
    *due = true;
    wake();
    asio::post(ex, [w] {
      if (auto self = w.lock()) self->watch_write();
    });
  });
}

asio::awaitable<Turn> SocketSession::tick() {
  if (!keep_->due->exchange(false)) co_return Turn::Idle;
  if (rt::saturating_elapsed(keep_->last_seen, keep_->clock.now()) > keep_->timings.silence_limit) co_return Turn::End;
  beast::websocket::ping_data empty;
  write_started();
  auto [ec] = co_await stream_->ws.async_ping(empty, use_tuple);
  write_ended();
  if (ec) co_return Turn::End;
  schedule_tick();
  co_return Turn::Handled;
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
    heard();
    on_frame(buffer);
  }
}

asio::awaitable<void> SocketSession::run(FrameHandler on_frame, std::vector<Source> sources) {
  if (keep_) sources.push_back([this] { return tick(); });
  asio::co_spawn(executor_, read_frames(std::move(on_frame)), asio::detached);
  // The task's own sources, then the page going and the instance stopping.
  const std::size_t page = sources.size(), stop = sources.size() + 1;
  std::vector<std::size_t> order(sources.size() + 2);
  std::iota(order.begin(), order.end(), 0);
  std::minstd_rand rng(static_cast<std::uint32_t>(ids::random_u64()));
  for (;;) {
    if (writing_) {  // one frame at a time: the loop's own sends wait for send_now()'s
      co_await wake_->wait();
      continue;
    }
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
  if (keep_) {
    keep_->timer.cancel();
    stream_->ws.control_callback();
  }
}

void SocketSession::drop() {
  finished_ = true;
  beast::error_code ec;
  beast::get_lowest_layer(stream_->ws).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(stream_->ws).socket().close(ec);
}

}  // namespace qb::server
