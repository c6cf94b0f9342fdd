// The socket task of one overlay page: forwards the broadcast, sends the page its tip link and
// stage, and hands the page's replies to the engine and the registry.

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <deque>
#include <random>

#include "ids/ids.hpp"
#include "log/log.hpp"
#include "server/http_serve.hpp"
#include "server/ws_stream.hpp"

namespace qb::server {

namespace beast = boost::beast;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct SocketShared {
  std::unique_ptr<OverlaySocketStream> stream;
  std::unique_ptr<OverlayClientRegistration> registration;
  std::deque<OverlayMessage> outbox;  // answers to this page's own replies
  bool peer_gone = false;             // close frame, read error or end of stream
  bool finished = false;              // the task has ended
};

// False when the connection failed.
asio::awaitable<bool> send_overlay_message(OverlaySocketStream& s, const OverlayMessage& message) {
  auto text = overlay::serialize_overlay_message(message);
  s.ws.text(true);
  auto [ec, n] = co_await s.ws.async_write(asio::buffer(text), use_tuple);
  co_return !ec;
}

asio::awaitable<void> read_replies(std::shared_ptr<ServerContext> ctx, std::shared_ptr<SocketShared> shared,
                                   std::shared_ptr<Signal> wake) {
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await shared->stream->ws.async_read(buffer, use_tuple);
    if (shared->finished) co_return;
    if (ec) {
      shared->peer_gone = true;
      wake->notify();
      co_return;
    }
    if (!shared->stream->ws.got_text()) continue;  // binary frames are ignored
    std::string text = beast::buffers_to_string(buffer.data());
    if (auto answer = handle_overlay_reply(*ctx, *shared->registration, text)) {
      shared->outbox.push_back(std::move(*answer));
      wake->notify();
    }
  }
}

enum class Source { Broadcast, Settings, Page, Stop };

}  // namespace

asio::awaitable<void> run_overlay_socket(std::shared_ptr<ServerContext> ctx,
                                         std::unique_ptr<OverlayClientRegistration> registration,
                                         std::unique_ptr<OverlaySocketStream> ws) {
  auto ex = co_await asio::this_coro::executor;
  auto wake = std::make_shared<Signal>(ex);
  auto shared = std::make_shared<SocketShared>();
  shared->stream = std::move(ws);
  shared->registration = std::move(registration);

  auto broadcast = ctx->deps.broadcast->subscribe();
  broadcast.set_waker(wake->waker());
  auto settings = ctx->deps.settings->subscribe();
  settings->set_waker(wake->waker());
  rt::WatchReceiver<bool> stop = ctx->stop;
  stop.set_waker(wake->waker());

  std::minstd_rand rng(static_cast<std::uint32_t>(ids::random_u64()));
  std::array<Source, 4> order{Source::Broadcast, Source::Settings, Source::Page, Source::Stop};

  // Messages are named before each co_await: GCC 12 may destroy temporaries of a co_await twice.
  OverlayMessage tip_url = OverlayTipUrl{ctx->services().tip_url()};
  bool go_on = co_await send_overlay_message(*shared->stream, tip_url);
  if (go_on) asio::co_spawn(ex, read_replies(ctx, shared, wake), asio::detached);

  while (go_on) {
    std::shuffle(order.begin(), order.end(), rng);
    bool handled = false;
    for (Source source : order) {
      if (source == Source::Stop) {
        if (stop.borrow() || stop.is_closed()) go_on = false, handled = true;
      } else if (source == Source::Page) {
        if (shared->peer_gone) {
          go_on = false, handled = true;
        } else if (!shared->outbox.empty()) {
          OverlayMessage m = std::move(shared->outbox.front());
          shared->outbox.pop_front();
          go_on = co_await send_overlay_message(*shared->stream, m);
          handled = true;
        }
      } else if (source == Source::Settings) {
        if (settings->has_changed()) {
          OverlayMessage stage = settings->take().stage;
          go_on = co_await send_overlay_message(*shared->stream, stage);
          handled = true;
        } else if (settings->closed()) {
          go_on = false, handled = true;
        }
      } else {
        auto got = broadcast.try_recv();
        if (auto* m = std::get_if<OverlayMessage>(&got)) {
          go_on = co_await send_overlay_message(*shared->stream, *m);
          handled = true;
        } else if (auto* lag = std::get_if<rt::Lagged>(&got)) {
          log::warn("server", "overlay socket lagged, skipped {} messages", lag->missed);
          handled = true;
        } else if (std::holds_alternative<rt::Closed>(got)) {
          go_on = false, handled = true;
        }
      }
      if (handled) break;
    }
    if (go_on && !handled) co_await wake->wait();
  }

  // No close frame: the connection is dropped and the page reconnects on its own.
  shared->finished = true;
  shared->registration.reset();
  beast::error_code ec;
  beast::get_lowest_layer(shared->stream->ws).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(shared->stream->ws).socket().close(ec);
}

}  // namespace qb::server
