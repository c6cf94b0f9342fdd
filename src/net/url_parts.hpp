#pragma once
// Internal: the parts of a ws:// or wss:// address that a connection needs.

#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace qb::net {

struct UrlParts {
  bool tls = false;
  std::string host;  // without IPv6 brackets
  std::uint16_t port = 0;
  bool default_port = true;
  std::string target;  // path and query, at least "/"

  // "host" or "host:port", brackets around an IPv6 address.
  std::string host_header() const;
};

// Fails with "unsupported URL scheme `x`", "empty host", "invalid port number" or the parser's
// reason for an address that is not a URL at all.
Result<UrlParts> split_ws_url(std::string_view url);

}  // namespace qb::net
