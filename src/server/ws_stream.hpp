#pragma once
// The upgraded overlay socket's stream type. Internal; heavy (Beast).

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace qb::server {

struct OverlaySocketStream {
  explicit OverlaySocketStream(boost::beast::tcp_stream stream) : ws(std::move(stream)) {}
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
};

}  // namespace qb::server
