// The widget socket: pushes the widget JSON at connect and on every change, pings the page and
// drops it once it has been silent too long, and ends with the server instance.

#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <variant>

#include "overlay/protocol.hpp"
#include "server/socket_task.hpp"
#include "server/widgets_http.hpp"

namespace qb::server {

namespace beast = boost::beast;

namespace {

asio::awaitable<bool> send_widget_data(SocketSession& s, rt::WatchReceiver<WidgetBytes>& data) {
  WidgetBytes bytes = data.borrow_and_mark();
  std::string text = utf8_lossy(*bytes);
  co_return co_await s.send_text(text);
}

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

// One admitted widget page, from its accepted upgrade until its socket (or the upgrade) ends. With
// every place taken a page gives way to a newcomer as overlay pages do (see PagePlaces): its place
// passes to the newcomer at once, while its socket ends on its own.
class WidgetPlace {
 public:
  static std::shared_ptr<WidgetPlace> take(const std::shared_ptr<ServerContext>& ctx) {
    auto id = ctx->widget_pages.add(ctx->options.max_widget_clients, ctx->options.page_standing, *ctx->options.clock);
    if (!id) return nullptr;
    return std::shared_ptr<WidgetPlace>(new WidgetPlace(ctx, *id));
  }
  ~WidgetPlace() { ctx_->widget_pages.remove(id_); }
  // The socket of this place is running; false when it gave way meanwhile.
  bool running(const std::shared_ptr<SocketSession>& session) { return ctx_->widget_pages.set_session(id_, session); }
  void spoke() { ctx_->widget_pages.spoke(id_); }

 private:
  WidgetPlace(std::shared_ptr<ServerContext> ctx, std::uint64_t id) : ctx_(std::move(ctx)), id_(id) {}

  std::shared_ptr<ServerContext> ctx_;
  std::uint64_t id_ = 0;
};

Reply widget_ws_upgrade(const std::shared_ptr<ServerContext>& ctx, const Request& req) {
  if (auto refused = refuse_websocket_upgrade(*ctx, req)) return std::move(*refused);
  auto place = WidgetPlace::take(ctx);
  if (!place) return json_error(503, "too many widget clients");
  Reply r;
  r.status = 101;
  r.socket_task = [ctx, place](std::unique_ptr<OverlaySocketStream> ws) {
    return run_widget_socket(ctx, std::move(ws), place);
  };
  return r;
}

asio::awaitable<void> run_widget_socket(std::shared_ptr<ServerContext> ctx, std::unique_ptr<OverlaySocketStream> ws,
                                        std::shared_ptr<WidgetPlace> place) {
  auto ex = co_await asio::this_coro::executor;
  auto session = std::make_shared<SocketSession>(std::move(ws), ex, ctx->stop);
  const SocketKeepAlive& timings = ctx->options.widget_socket;
  WidgetFeed& feed = widget_feed(*ctx);
  session->keep_alive(*ctx->options.clock, timings.timers ? *timings.timers : ctx->runtime.timers(), timings,
                      [&feed] { feed.frame_heard(); });
  // A page pushed out while its upgrade went on ends here.
  const bool kept = !place || place->running(session);
  auto data = feed.subscribe();
  data.set_waker(session->waker());
  feed.socket_opened();

  if (kept && co_await send_widget_data(*session, data)) {
    auto from_data = [&]() -> asio::awaitable<Turn> {
      if (data.has_changed()) {
        bool ok = co_await send_widget_data(*session, data);
        co_return ok ? Turn::Handled : Turn::End;
      }
      co_return data.is_closed() ? Turn::End : Turn::Idle;
    };
    std::vector<SocketSession::Source> sources{from_data};
    // What the page says is ignored, but for its hello: a page that says it keeps its place
    // before a socket that never did.
    SocketSession::FrameHandler on_frame = [&](const beast::flat_buffer& frame) {
      if (!place || !session->ws().got_text() || frame.size() > 64) return;
      auto reply = overlay::read_overlay_reply(beast::buffers_to_string(frame.data()));
      if (reply && std::holds_alternative<ReplyHello>(*reply)) place->spoke();
    };
    co_await session->run(on_frame, std::move(sources));
  }

  feed.socket_closed();
  session->drop();
}

}  // namespace qb::server
