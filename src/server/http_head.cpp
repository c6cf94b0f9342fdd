// The request head: what makes a WebSocket handshake, the framing a request must have, and the
// request as the router sees it.

#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "server/http_connection.hpp"
#include "text/text.hpp"

namespace qb::server {

namespace {

// RFC 6455: the key is a base64-encoded 16-byte nonce, so 22 characters of the alphabet (the
// last holding 2 bits, the rest of its six zero) and "==".
bool websocket_key_valid(std::string_view key) {
  if (key.size() != 24 || !key.ends_with("==")) return false;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < 22; ++i)
    if (kAlphabet.find(key[i]) == std::string_view::npos) return false;
  return std::string_view("AQgw").find(key[21]) != std::string_view::npos;
}

}  // namespace

bool is_websocket_handshake(const RequestHead& req) {
  if (req.method() != http::verb::get) return false;
  if (!beast::websocket::is_upgrade(req)) return false;
  if (req[http::field::sec_websocket_version] != "13") return false;
  return websocket_key_valid(req[http::field::sec_websocket_key]);
}

namespace {

// The target's parts in absolute form ("http://host:port/path?query"), which a server must
// serve as the origin form, the authority taking the Host header's place; none for the origin
// form and the others.
struct AbsoluteTarget {
  std::string_view authority;
  std::string_view path;  // "/" when the target names none
  std::optional<std::string_view> query;
};
std::optional<AbsoluteTarget> absolute_target(std::string_view target) {
  std::size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = target.substr(0, scheme_end);
  if (!beast::iequals(scheme, "http") && !beast::iequals(scheme, "https")) return std::nullopt;
  std::string_view rest = target.substr(scheme_end + 3);
  const std::size_t end = rest.find_first_of("/?");
  AbsoluteTarget out{rest.substr(0, end), "/", std::nullopt};
  if (end == std::string_view::npos) return out;
  rest.remove_prefix(end);
  const std::size_t q = rest.find('?');
  if (rest.front() == '/') out.path = rest.substr(0, q);
  if (q != std::string_view::npos) out.query = rest.substr(q + 1);
  return out;
}

}  // namespace

bool asks_to_close(const RequestHead& req) {
  for (const auto& field : req) {
    if (field.name() != http::field::connection) continue;
    std::string_view list = field.value();
    while (!list.empty())
      if (beast::iequals(text::next_list_item(list), "close")) return true;
  }
  return false;
}

bool expects_continue(const RequestHead& req) {
  if (req.version() < 11) return false;
  for (const auto& field : req)
    if (field.name() == http::field::expect && beast::iequals(text::trim_blanks(field.value()), "100-continue"))
      return true;
  return false;
}

bool framing_is_plain(const RequestHead& req) {
  if (req.count(http::field::host) > 1) return false;
  // An HTTP/1.1 request without a Host is malformed, whatever its target.
  if (req.version() >= 11 && req.count(http::field::host) == 0) return false;
  // An upgrade to a WebSocket with a key that is no nonce is no handshake to refuse politely.
  if (beast::websocket::is_upgrade(req) && !websocket_key_valid(req[http::field::sec_websocket_key])) return false;
  std::vector<std::string_view> codings;
  for (const auto& field : req) {
    if (field.name() != http::field::transfer_encoding) continue;
    std::string_view list = field.value();
    while (!list.empty())
      if (auto item = text::next_list_item(list); !item.empty()) codings.push_back(item);
    if (codings.empty()) return false;  // a Transfer-Encoding that names no coding
  }
  if (codings.empty()) return true;
  if (req.version() < 11 || req.count(http::field::content_length) > 0) return false;
  return codings.size() == 1 && beast::iequals(codings.front(), "chunked");
}

HeaderList headers_of(const RequestHead& req) {
  HeaderList headers;
  const auto absolute = absolute_target(req.target());
  for (const auto& field : req)
    if (!absolute || field.name() != http::field::host) headers.add(field.name_string(), field.value());
  if (absolute) headers.add("host", absolute->authority);
  return headers;
}

Request request_of(const RequestHead& req, const HeaderList& headers, const asio::ip::address& peer) {
  std::string_view target = req.target();
  Request request;
  request.facts.method = req.method_string();
  if (const auto absolute = absolute_target(target)) {
    request.facts.path = absolute->path;
    request.facts.query = absolute->query;
  } else {
    std::size_t q = target.find('?');
    request.facts.path = target.substr(0, q);
    if (q != std::string_view::npos) request.facts.query = target.substr(q + 1);
  }
  request.facts.headers = &headers;
  request.facts.peer = peer;
  request.websocket_handshake = is_websocket_handshake(req);
  return request;
}

// One limit per request covers waiting for it and reading its headers, so a slow header costs no
// more than an idle connection.
asio::awaitable<bool> HttpServe::read_head(const std::shared_ptr<Connection>& conn, beast::flat_buffer& buffer,
                                           http::request_parser<http::string_body>& parser, bool first) {
  conn->arm(first ? limits_.read : limits_.idle);
  auto [ec, n] = co_await http::async_read_header(conn->stream, buffer, parser, use_tuple);
  conn->disarm();
  if (ec) {
    if (ec == http::error::body_limit) co_await write_reply(*conn, limits_.write, too_large(), false, false);
    else if (ec != http::error::end_of_stream && ec != asio::error::operation_aborted &&
             ec != asio::error::connection_reset && ec != asio::error::eof && ec != asio::error::bad_descriptor)
      co_await write_reply(*conn, limits_.write, bad_request(), false, false);
    co_return false;
  }
  conn->served = true;
  if (!framing_is_plain(parser.get())) {
    co_await write_reply(*conn, limits_.write, bad_request(), false, false);
    co_return false;
  }
  co_return true;
}

}  // namespace qb::server
