/*
 * Turns a WebSocket URL into the pieces a connection needs, keeping the host bare for lookups and
 * adding IPv6 brackets back only for the Host header.
 */
#include "net/url_parts.hpp"

#include "url/url.hpp"

namespace qb::net {

std::string UrlParts::host_header() const {
  // Only an IPv6 address contains a colon here, so "::1" with explicit port 8080 gives
  // "[::1]:8080".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!default_port) h += ":" + std::to_string(port);
  return h;
}

Result<UrlParts> split_ws_url(std::string_view text) {
  auto url = qb::url::parse_url(text);
  if (!url) return fail(std::move(url.error()));
  UrlParts p;
  if (url->scheme == "wss") p.tls = true;
  else if (url->scheme != "ws") return fail("unsupported URL scheme `" + url->scheme + "`");
  p.host = url->host.value_or("");
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  if (p.host.empty()) return fail("empty host");
  // The reader keeps a port only when it is not the scheme's default.
  if (url->port) {
    if (*url->port == 0) return fail("invalid port number");
    p.port = *url->port;
    p.default_port = false;
  } else {
    p.port = p.tls ? 443 : 80;
  }
  p.target.clear();
  // Segments "a" and "b" with query "x=1" give "/a/b?x=1"; with no segments the path becomes "/".
  for (const auto& segment : url->segments) p.target += "/" + segment;
  if (p.target.empty()) p.target = "/";
  if (url->query) p.target += "?" + *url->query;
  return p;
}

}  // namespace qb::net
