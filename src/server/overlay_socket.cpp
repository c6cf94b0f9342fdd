// The socket task of one overlay page: forwards the broadcast, sends the page its tip link and
// stage, and hands the page's replies to the engine and the registry.

#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <deque>

#include "log/log.hpp"
#include "server/http_serve.hpp"
#include "server/socket_task.hpp"

namespace qb::server {

namespace beast = boost::beast;

namespace {

// False when the connection failed.
asio::awaitable<bool> send_overlay_message(SocketSession& s, const OverlayMessage& message) {
  auto text = overlay::serialize_overlay_message(message);
  co_return co_await s.send_text(text);
}

constexpr std::size_t kOutboxLimit = 16;

Turn sent(bool ok) { return ok ? Turn::Handled : Turn::End; }

void log_lag(ServerContext& ctx, const rt::BroadcastRecv<OverlayMessage>& got) {
  if (auto* lag = std::get_if<rt::Lagged>(&got))
    if (auto line = ctx.lag_lines.admit(lag->missed))
      log::warn("server", "overlay socket lagged, skipped {} messages in {} lags", line->amount, line->events);
}

}  // namespace

asio::awaitable<void> run_overlay_socket(std::shared_ptr<ServerContext> ctx,
                                         std::unique_ptr<OverlayClientRegistration> registration,
                                         std::unique_ptr<OverlaySocketStream> ws) {
  auto ex = co_await asio::this_coro::executor;
  auto session = std::make_shared<SocketSession>(std::move(ws), ex, ctx->stop);
  const SocketKeepAlive& timings = ctx->options.overlay_socket;
  session->keep_alive(*ctx->options.clock, timings.timers ? *timings.timers : ctx->runtime.timers(), timings);
  auto broadcast = ctx->deps.broadcast->subscribe();
  broadcast.set_waker(ctx->frame_first.socket_waker(session, registration->id(), broadcast, ctx->play_keys,
                                                    session->waker(), [ctx](const auto& got) { log_lag(*ctx, got); }));
  auto settings = ctx->deps.settings->subscribe();
  settings->set_waker(session->waker());
  std::deque<OverlayMessage> outbox;  // answers to this page's own replies
  // A page pushed out while its upgrade went on ends here.
  const bool kept = ctx->clients.set_session(registration->id(), session);

  // Messages are named before each co_await: GCC 12 may destroy temporaries of a co_await twice.
  OverlayMessage tip_url = OverlayTipUrl{.url = ctx->services().tip_url()};
  if (kept && co_await send_overlay_message(*session, tip_url)) {
    auto on_frame = [&](const beast::flat_buffer& frame) {
      if (!session->ws().got_text()) return;  // binary frames are ignored
      std::string text = beast::buffers_to_string(frame.data());
      if (auto answer = handle_overlay_reply(*ctx, *registration, text)) {
        // A page that repeats hello without reading must not grow the queue: a stage answer
        // replaces one still waiting, and the queue keeps its newest few.
        if (std::holds_alternative<OverlayStage>(*answer))
          std::erase_if(outbox, [](const OverlayMessage& m) { return std::holds_alternative<OverlayStage>(m); });
        if (outbox.size() >= kOutboxLimit) outbox.pop_front();
        outbox.push_back(std::move(*answer));
        session->notify();
      }
    };
    auto from_broadcast = [&]() -> asio::awaitable<Turn> {
      auto got = broadcast.try_recv();
      if (auto* m = std::get_if<OverlayMessage>(&got)) {
        auto text = page_text(ctx->play_keys, *m, registration->id());
        bool ok = co_await session->send_text(text);
        co_return sent(ok);
      }
      if (std::holds_alternative<rt::Lagged>(got)) {
        log_lag(*ctx, got);
        co_return Turn::Handled;
      }
      co_return std::holds_alternative<rt::Closed>(got) ? Turn::End : Turn::Idle;
    };
    auto from_settings = [&]() -> asio::awaitable<Turn> {
      if (settings->has_changed()) {
        OverlayMessage stage = settings->take().stage;
        bool ok = co_await send_overlay_message(*session, stage);
        co_return sent(ok);
      }
      co_return settings->closed() ? Turn::End : Turn::Idle;
    };
    auto from_page = [&]() -> asio::awaitable<Turn> {
      if (outbox.empty()) co_return Turn::Idle;
      OverlayMessage m = std::move(outbox.front());
      outbox.pop_front();
      bool ok = co_await send_overlay_message(*session, m);
      co_return sent(ok);
    };
    std::vector<SocketSession::Source> sources{from_broadcast, from_settings, from_page};
    co_await session->run(on_frame, std::move(sources));
  }
  // The page stops receiving before it stops counting as a client: once the status shows it gone,
  // no message sent counts it.
  { auto leaving = std::move(broadcast); }
  registration.reset();
  session->drop();
}

}  // namespace qb::server
