// The WebSocket client inside TLS (wss://).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/tls.hpp"
#include "net/ws_stream.hpp"

namespace qb::net::ws_detail {

asio::awaitable<std::expected<std::shared_ptr<WsClient::Impl>, WsConnectError>> open_tls(
    const Strand& strand, const WsConnectOptions& opt, const UrlParts& url, beast::tcp_stream& tcp_stream) {
  auto ctx = client_tls_context(opt.ca_file);
  if (!ctx) co_return std::unexpected(connect_error(WsConnectError::Kind::Tls, ctx.error().display()));
  auto impl =
      std::make_shared<StreamImpl<beast::ssl_stream<beast::tcp_stream>>>(strand, opt, std::move(tcp_stream), **ctx);
  auto tls_ctx = *ctx;  // the stream refers to the context: keep it as long as the stream
  if (auto r = prepare_tls_peer(impl->ws.next_layer().native_handle(), url.host); !r)
    co_return std::unexpected(connect_error(WsConnectError::Kind::Tls, r.error().display()));
  auto [hec] = co_await impl->ws.next_layer().async_handshake(ssl::stream_base::client, tuple_awaitable);
  if (hec) {
    co_return std::unexpected(
        connect_error(WsConnectError::Kind::Tls, "TLS handshake with " + url.host + " failed: " + tls_error_text(hec)));
  }
  beast::get_lowest_layer(impl->ws).expires_never();
  apply_options(*impl, opt, url.host_header());
  if (auto up = co_await upgrade(*impl, url); !up) co_return std::unexpected(std::move(up.error()));
  impl->watch_control_frames();
  // The pump keeps the impl (and through this lambda the context) alive while it reads.
  asio::co_spawn(
      strand, [impl, tls_ctx]() -> asio::awaitable<void> { co_await impl->pump(); }, asio::detached);
  co_return std::shared_ptr<WsClient::Impl>(std::move(impl));
}

}  // namespace qb::net::ws_detail
