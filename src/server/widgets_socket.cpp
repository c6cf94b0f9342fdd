// The widget socket: pushes the widget JSON at connect and on every change, pings the page and
// drops it once it has been silent too long, and ends with the server instance.

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <random>

#include "ids/ids.hpp"
#include "server/widgets_http.hpp"
#include "server/ws_stream.hpp"

namespace qb::server {

namespace beast = boost::beast;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct WidgetSocketShared {
  std::unique_ptr<OverlaySocketStream> stream;
  rt::Instant last_seen;        // on the socket's strand
  bool peer_gone = false;       // close frame, read error or end of stream
  bool finished = false;        // the task has ended
  std::atomic<bool> tick_due{true};  // the first ping is due at once
};

asio::awaitable<void> read_frames(std::shared_ptr<WidgetSocketShared> shared, const rt::Clock& clock,
                                  std::shared_ptr<Signal> wake, WidgetFeed& feed) {
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await shared->stream->ws.async_read(buffer, use_tuple);
    if (shared->finished) co_return;
    if (ec) {
      shared->peer_gone = true;
      wake->notify();
      co_return;
    }
    // What the page says is ignored; that it said something keeps it alive.
    shared->last_seen = clock.now();
    feed.frame_heard();
  }
}

asio::awaitable<bool> send_widget_data(OverlaySocketStream& s, rt::WatchReceiver<WidgetBytes>& data) {
  WidgetBytes bytes = data.borrow_and_mark();
  std::string text = utf8_lossy(*bytes);
  s.ws.text(true);
  auto [ec, n] = co_await s.ws.async_write(asio::buffer(text), use_tuple);
  co_return !ec;
}

enum class Source { Data, Client, Tick, Stop };

}  // namespace

WidgetFeed& widget_feed(ServerContext& ctx) {
  static WidgetFeed idle;
  return ctx.deps.widgets ? *ctx.deps.widgets : idle;
}

Reply widget_data(ServerContext& ctx, std::string_view method) {
  Reply r;
  if (method != "GET" && method != "HEAD") {
    r.status = 405;
    r.header("allow", "GET,HEAD");
    return r;
  }
  WidgetBytes bytes = widget_feed(ctx).current();
  r.header("content-type", "application/json");
  r.header("cache-control", "no-cache, no-store, must-revalidate");
  r.body = *bytes;
  return r;
}

Reply widget_ws_upgrade(const std::shared_ptr<ServerContext>& ctx, const Request& req) {
  if (auto refused = refuse_websocket_upgrade(*ctx, req)) return std::move(*refused);
  Reply r;
  r.status = 101;
  r.socket_task = [ctx](std::unique_ptr<OverlaySocketStream> ws) { return run_widget_socket(ctx, std::move(ws)); };
  return r;
}

asio::awaitable<void> run_widget_socket(std::shared_ptr<ServerContext> ctx, std::unique_ptr<OverlaySocketStream> ws) {
  auto ex = co_await asio::this_coro::executor;
  auto wake = std::make_shared<Signal>(ex);
  auto shared = std::make_shared<WidgetSocketShared>();
  shared->stream = std::move(ws);
  const rt::Clock& clock = *ctx->options.clock;
  const WidgetSocketTimings& timings = ctx->options.widget_socket;
  rt::Timers& timers = timings.timers ? *timings.timers : ctx->runtime.timers();

  WidgetFeed& feed = widget_feed(*ctx);
  auto data = feed.subscribe();
  data.set_waker(wake->waker());
  feed.socket_opened();
  rt::WatchReceiver<bool> stop = ctx->stop;
  stop.set_waker(wake->waker());

  const rt::Instant start = clock.now();
  shared->last_seen = start;
  rt::Instant next_tick = start;
  rt::TimerHandle tick_timer;
  auto schedule_tick = [&] {
    next_tick = next_tick + timings.ping_period;
    rt::Duration delay = rt::saturating_elapsed(clock.now(), next_tick);
    tick_timer = timers.after(delay, [shared, wake] {
      shared->tick_due = true;
      wake->notify();
    });
  };

  auto& stream = shared->stream->ws;
  stream.control_callback([shared, &clock, &feed](beast::websocket::frame_type, beast::string_view) {
    shared->last_seen = clock.now();
    feed.frame_heard();
  });

  bool go_on = co_await send_widget_data(*shared->stream, data);
  if (go_on) asio::co_spawn(ex, read_frames(shared, clock, wake, feed), asio::detached);

  std::minstd_rand rng(static_cast<std::uint32_t>(ids::random_u64()));
  std::array<Source, 4> order{Source::Data, Source::Client, Source::Tick, Source::Stop};
  while (go_on) {
    std::shuffle(order.begin(), order.end(), rng);
    bool handled = false;
    for (Source source : order) {
      if (source == Source::Data) {
        if (data.has_changed()) {
          go_on = co_await send_widget_data(*shared->stream, data);
          handled = true;
        } else if (data.is_closed()) {
          go_on = false, handled = true;
        }
      } else if (source == Source::Client) {
        if (shared->peer_gone) go_on = false, handled = true;
      } else if (source == Source::Tick) {
        if (shared->tick_due.exchange(false)) {
          handled = true;
          if (rt::saturating_elapsed(shared->last_seen, clock.now()) > timings.silence_limit) {
            go_on = false;
          } else {
            beast::websocket::ping_data empty;
            auto [ec] = co_await stream.async_ping(empty, use_tuple);
            go_on = !ec;
            if (go_on) schedule_tick();
          }
        }
      } else if (stop.borrow() || stop.is_closed()) {
        go_on = false, handled = true;
      }
      if (handled) break;
    }
    if (go_on && !handled) co_await wake->wait();
  }

  // No close frame: the connection is dropped and the page reconnects on its own.
  tick_timer.cancel();
  shared->finished = true;
  stream.control_callback();
  feed.socket_closed();
  beast::error_code ec;
  beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(stream).socket().close(ec);
}

}  // namespace qb::server
