// The WebSocket client over plain TCP (ws://).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "net/ws_stream.hpp"

namespace qb::net::ws_detail {

asio::awaitable<std::expected<std::shared_ptr<WsClient::Impl>, WsConnectError>> open_plain(
    const Strand& strand, const WsConnectOptions& opt, const UrlParts& url, beast::tcp_stream& tcp_stream) {
  // From here the WebSocket stream keeps its own timeouts, set in apply_options; a deadline left
  // on the TCP stream from connecting would still run and could end a healthy connection in the
  // middle of a read.
  tcp_stream.expires_never();
  auto impl = std::make_shared<StreamImpl<beast::tcp_stream>>(strand, opt, std::move(tcp_stream));
  apply_options(*impl, opt, url.host_header());
  if (auto up = co_await upgrade(*impl, url); !up) co_return std::unexpected(std::move(up.error()));
  impl->watch_control_frames();
  asio::co_spawn(strand, impl->pump(), asio::detached);
  co_return std::shared_ptr<WsClient::Impl>(std::move(impl));
}

}  // namespace qb::net::ws_detail
