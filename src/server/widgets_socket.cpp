// The widget socket: pushes the widget JSON at connect and on every change, pings the page and
// drops it once it has been silent too long, and ends with the server instance.

#include <boost/asio/this_coro.hpp>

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

namespace {

// One admitted widget page, from its accepted upgrade until its socket (or the upgrade) ends.
class WidgetPlace {
 public:
  static std::shared_ptr<WidgetPlace> take(const std::shared_ptr<ServerContext>& ctx) {
    if (ctx->widget_sockets.fetch_add(1) >= ctx->options.max_widget_clients) {
      --ctx->widget_sockets;
      return nullptr;
    }
    return std::shared_ptr<WidgetPlace>(new WidgetPlace(ctx));
  }
  ~WidgetPlace() { --ctx_->widget_sockets; }

 private:
  explicit WidgetPlace(std::shared_ptr<ServerContext> ctx) : ctx_(std::move(ctx)) {}
  std::shared_ptr<ServerContext> ctx_;
};

}  // namespace

Reply widget_ws_upgrade(const std::shared_ptr<ServerContext>& ctx, const Request& req) {
  if (auto refused = refuse_websocket_upgrade(*ctx, req)) return std::move(*refused);
  auto place = WidgetPlace::take(ctx);
  if (!place) return json_error(503, "too many widget clients");
  Reply r;
  r.status = 101;
  r.socket_task = [ctx, place](std::unique_ptr<OverlaySocketStream> ws) { return run_widget_socket(ctx, std::move(ws)); };
  return r;
}

asio::awaitable<void> run_widget_socket(std::shared_ptr<ServerContext> ctx, std::unique_ptr<OverlaySocketStream> ws) {
  auto ex = co_await asio::this_coro::executor;
  auto session = std::make_shared<SocketSession>(std::move(ws), ex, ctx->stop);
  const SocketKeepAlive& timings = ctx->options.widget_socket;
  WidgetFeed& feed = widget_feed(*ctx);
  session->keep_alive(*ctx->options.clock, timings.timers ? *timings.timers : ctx->runtime.timers(), timings,
                      [&feed] { feed.frame_heard(); });
  auto data = feed.subscribe();
  data.set_waker(session->waker());
  feed.socket_opened();

  if (co_await send_widget_data(*session, data)) {
    auto from_data = [&]() -> asio::awaitable<Turn> {
      if (data.has_changed()) {
        bool ok = co_await send_widget_data(*session, data);
        co_return ok ? Turn::Handled : Turn::End;
      }
      co_return data.is_closed() ? Turn::End : Turn::Idle;
    };
    std::vector<SocketSession::Source> sources{from_data};
    SocketSession::FrameHandler on_frame = [](const beast::flat_buffer&) {};  // what the page says is ignored
    co_await session->run(on_frame, std::move(sources));
  }

  feed.socket_closed();
  session->drop();
}

}  // namespace qb::server
