// The widget socket: pushes the widget JSON at connect and on every change, pings the page and
// drops it once it has been silent too long, and ends with the server instance.

#include <algorithm>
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

// One admitted widget page, from its accepted upgrade until its socket (or the upgrade) ends. With
// every place taken a stale page gives way (see page_giving_way): its place, and its share of the
// count, pass to the newcomer at once, while its socket ends on its own.
class WidgetPlace {
 public:
  static std::shared_ptr<WidgetPlace> take(const std::shared_ptr<ServerContext>& ctx) {
    if (ctx->widget_sockets.fetch_add(1) >= ctx->options.max_widget_clients) {
      --ctx->widget_sockets;
      if (!take_from_stale_page(*ctx)) return nullptr;
      ++ctx->widget_sockets;
    }
    auto place = std::shared_ptr<WidgetPlace>(new WidgetPlace(ctx));
    place->id_ = ctx->widget_pages.add(place->counted_);
    return place;
  }
  ~WidgetPlace() {
    ctx_->widget_pages.remove(id_);
    if (counted_->exchange(false)) --ctx_->widget_sockets;
  }
  // The socket of this place is running.
  void running(const std::shared_ptr<SocketSession>& session) { ctx_->widget_pages.set_session(id_, session); }

 private:
  explicit WidgetPlace(std::shared_ptr<ServerContext> ctx) : ctx_(std::move(ctx)) {}

  // The stale page's share of the count goes to the caller, which then holds it.
  static bool take_from_stale_page(ServerContext& ctx) {
    std::vector<std::shared_ptr<SocketSession>> running;
    std::vector<std::shared_ptr<std::atomic<bool>>> shares;
    for (auto& [session, share] : ctx.widget_pages.running_counted()) {
      running.push_back(std::move(session));
      shares.push_back(std::move(share));
    }
    auto victim = page_giving_way(running, *ctx.options.clock);
    if (!victim) return false;
    const auto at = std::find(running.begin(), running.end(), victim) - running.begin();
    if (!shares[static_cast<std::size_t>(at)]->exchange(false)) return false;  // it ended meanwhile
    --ctx.widget_sockets;  // given up by the stale page; the caller counts itself again
    victim->cut_soon();
    return true;
  }

  std::shared_ptr<ServerContext> ctx_;
  std::uint64_t id_ = 0;
  std::shared_ptr<std::atomic<bool>> counted_ = std::make_shared<std::atomic<bool>>(true);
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
  if (place) place->running(session);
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
