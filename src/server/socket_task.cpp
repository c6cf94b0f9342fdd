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
    : stream_(std::move(stream)), executor_(executor), wake_(std::make_shared<Signal>(executor)),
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

// A write that starts with none on its way gets the write limit: the timer is brought forward to
// its deadline when the next ping is later, so a page that stops reading goes at the limit
// whatever the ping period. Taken within the limit exactly still counts as taken.
void SocketSession::write_started() {
  if (writes_++ != 0 || !keep_) return;
  ++write_spell_;
  write_since_ = keep_->clock.now();
  // Before the loop runs (a page's first, small message) its first tick covers the write.
  if (running_) arm_timer(false);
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
  keep_.emplace(KeepAlive{
      clock, timers, timings, std::move(heard), clock.now(), clock.now(), {}, std::nullopt, 0, true, std::nullopt});
  // What the page says is the task's business; that it said something (a pong included) keeps it alive.
  stream_->ws.control_callback([this](beast::websocket::frame_type, beast::string_view) { this->heard(); });
}

void SocketSession::heard() {
  if (!keep_) return;
  keep_->last_seen = keep_->clock.now();
  keep_->probed_at.reset();
  if (keep_->heard) keep_->heard();
}

void SocketSession::probe_if_quiet(rt::Instant now) {
  if (!keep_ || finished_) return;
  const rt::Duration answer = keep_->timings.give_way_answer;
  if (keep_->probed_at && rt::saturating_elapsed(*keep_->probed_at, now) < answer) return;
  if (rt::saturating_elapsed(keep_->last_seen, now) < answer) return;
  keep_->probed_at = now;
  keep_->due = true;
  wake_->notify();
}

bool SocketSession::unanswered(rt::Instant now) const {
  if (!keep_ || finished_) return false;
  if (keep_->probed_at && rt::saturating_elapsed(*keep_->probed_at, now) >= keep_->timings.give_way_answer) return true;
  // A live page answers each ping within moments of it.
  return rt::saturating_elapsed(keep_->last_seen, now) > keep_->timings.ping_period + keep_->timings.give_way_answer;
}

void SocketSession::schedule_tick() {
  const rt::Instant now = keep_->clock.now();
  while (keep_->next_tick <= now) keep_->next_tick = keep_->next_tick + keep_->timings.ping_period;
  arm_timer(true);
}

void SocketSession::arm_timer(bool replace) {
  std::optional<rt::Instant> at;
  if (!keep_->due) at = keep_->next_tick;  // a ping already due is the loop's: it arms the next
  if (writes_ > 0) {
    // One nanosecond past the deadline: a write taken at the limit exactly is not cut.
    const rt::Instant deadline = write_since_ + keep_->timings.write_limit + rt::Duration(1);
    at = at ? std::min(*at, deadline) : deadline;
  }
  if (!at || (!replace && keep_->fires_at && *keep_->fires_at <= *at)) return;
  arm_at(*at);
}

void SocketSession::arm_at(rt::Instant at) {
  keep_->timer.cancel();
  keep_->fires_at = at;
  const std::uint64_t generation = ++keep_->timer_generation;
  // Timers may fire on any thread (a manual clock fires on the advancing one): hop to the task's.
  keep_->timer = keep_->timers.after(rt::saturating_elapsed(keep_->clock.now(), at),
                                     [w = weak_from_this(), ex = executor_, generation] {
                                       asio::post(ex, [w, generation] {
                                         auto self = w.lock();
                                         if (self && self->keep_ && self->keep_->timer_generation == generation)
                                           self->on_timer();
                                       });
                                     });
}

void SocketSession::on_timer() {
  keep_->fires_at.reset();
  if (finished_) return;
  const rt::Instant now = keep_->clock.now();
  if (writes_ > 0 && rt::saturating_elapsed(write_since_, now) > keep_->timings.write_limit) {
    // A write whose end is already queued behind this (the clock jumped while it went out) is
    // not held up: only one still waiting once the queue has run is.
    asio::post(executor_, [self = shared_from_this(), spell = write_spell_] {
      if (self->finished_) return;
      if (self->writes_ > 0 && self->write_spell_ == spell) return self->cut();
      self->arm_timer(true);
    });
    return;
  }
  if (now >= keep_->next_tick) {
    keep_->due = true;
    wake_->notify();
    if (writes_ == 0) return;  // the loop pings and arms the next tick
    // A write holds the loop: the silence limit is kept meanwhile, and the write's deadline.
    if (rt::saturating_elapsed(keep_->last_seen, now) > keep_->timings.silence_limit) {
      cut();
      return;
    }
  }
  arm_timer(true);
}

// The next tick is armed before the ping goes, so the ping's own write finds a timer that already
// covers its deadline.
asio::awaitable<Turn> SocketSession::tick() {
  if (!keep_->due) co_return Turn::Idle;
  keep_->due = false;
  if (rt::saturating_elapsed(keep_->last_seen, keep_->clock.now()) > keep_->timings.silence_limit) co_return Turn::End;
  schedule_tick();
  beast::websocket::ping_data empty;
  write_started();
  auto [ec] = co_await stream_->ws.async_ping(empty, use_tuple);
  write_ended();
  co_return ec ? Turn::End : Turn::Handled;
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
  running_ = true;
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
    ++keep_->timer_generation;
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
