// The request body: read whole, and only then acted on, each piece within a gap of the last.

#include <boost/asio/write.hpp>

#include "server/http_connection.hpp"

namespace qb::server {

// Reads the rest of the body; each piece must come within the idle limit of the last, the whole
// within the read limit. Between pieces the connection counts as silent since its last byte, so at
// the cap one that announced a body and sends none gives way as an idle one does.
asio::awaitable<beast::error_code> HttpServe::read_body_pieces(const std::shared_ptr<Connection>& conn,
                                                               beast::flat_buffer& buffer,
                                                               http::request_parser<http::string_body>& parser) {
  const rt::Instant until = clock_.now() + limits_.read;
  conn->idle_since = ++idle_order_;
  conn->idle_at = clock_.now();
  while (!parser.is_done()) {
    const rt::Instant now = clock_.now();
    if (now >= until) co_return beast::error_code(asio::error::timed_out);
    conn->arm(std::min(limits_.idle, rt::saturating_elapsed(now, until)));
    auto [ec, n] = co_await http::async_read_some(conn->stream, buffer, parser, use_tuple);
    conn->disarm();
    if (ec) co_return ec;
    conn->idle_since = ++idle_order_;
    conn->idle_at = clock_.now();
  }
  co_return beast::error_code{};
}

// A request acts only once its body has come whole and well framed: a broken chunk, or a body cut
// short, does nothing.
asio::awaitable<bool> HttpServe::read_body(const std::shared_ptr<Connection>& conn, beast::flat_buffer& buffer,
                                           http::request_parser<http::string_body>& parser) {
  // A client that asked first waits for the word before it sends its body.
  if (expects_continue(parser.get())) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    conn->arm(limits_.write, true);
    auto [cec, cn] = co_await asio::async_write(conn->stream.socket(), asio::buffer(kContinue), use_tuple);
    conn->disarm();
    if (cec) co_return false;
  }
  const beast::error_code ec = co_await read_body_pieces(conn, buffer, parser);
  if (!ec) co_return true;
  if (ec == http::error::body_limit) {
    co_await write_reply(*conn, limits_.write, too_large(), false, false);
  } else if (ec != asio::error::operation_aborted && ec != asio::error::connection_reset && ec != asio::error::eof &&
             ec != http::error::partial_message && ec != asio::error::bad_descriptor && ec != asio::error::timed_out) {
    co_await write_reply(*conn, limits_.write, bad_request(), false, false);
  }
  co_return false;
}

}  // namespace qb::server
