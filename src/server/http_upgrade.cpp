// The upgrade: the WebSocket handshake on a connection handed over from HTTP, then the page's or
// the widget's socket task.

#include "server/http_connection.hpp"
#include "server/ws_stream.hpp"

namespace qb::server {

asio::awaitable<void> run_upgraded(std::shared_ptr<ServerContext> ctx, rt::Duration handshake, beast::tcp_stream stream,
                                   const FullRequest& req, Reply reply) {
  auto ws = std::make_unique<OverlaySocketStream>(std::move(stream));
  auto timeouts = beast::websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.handshake_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(handshake);
  // The socket tasks keep the page alive themselves: Beast's idle timer is re-armed on every
  // frame read, a timer system call per frame.
  timeouts.idle_timeout = beast::websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws->ws.set_option(timeouts);
  // Pages send only short replies: anything longer ends the socket before it is buffered.
  ws->ws.read_message_max(ctx->options.socket_message_bytes);
  auto [aec] = co_await ws->ws.async_accept(req, use_tuple);
  if (aec) co_return;  // the registration is released with the reply
  if (reply.socket_task) {
    SocketTask task = std::move(reply.socket_task);
    co_await task(std::move(ws));
    co_return;
  }
  co_await run_overlay_socket(ctx, std::move(reply.upgrade), std::move(ws));
}

}  // namespace qb::server
