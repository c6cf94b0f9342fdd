#pragma once
// Internal: where a request that must stay on the public internet goes. Its host is resolved here
// and judged before anything is sent, so a proxy from the environment (which would otherwise
// be the only address libcurl checks) carries only requests for public targets, and the
// connection is pinned to the addresses judged, neither a second DNS answer nor the proxy's
// own resolving gets round the check.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "net/peer_address.hpp"

namespace qb::net {

struct Route {
  std::string host;  // as in the URL, IPv6 in brackets
  std::uint16_t port = 0;
  std::vector<std::string> addresses;  // numeric, IPv6 in brackets; every one allowed
  std::optional<std::string> proxy;    // from the environment, when it applies to the host
};

using EnvLookup = std::function<const char*(const char*)>;

// The proxy the environment names for `scheme` and `host` as libcurl reads it (http_proxy,
// https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY, no_proxy/NO_PROXY); none when the host is
// excluded or nothing is set.
std::optional<std::string> proxy_from_environment(std::string_view scheme, std::string_view host,
                                                  const EnvLookup& env);

// Resolves `url`'s host and keeps the addresses `policy` allows; fails with the first refusal
// ("10.0.0.1 is a local or private network address; …") when none is left, or with the
// resolver's failure.
Result<Route> plan_public_route(const PeerPolicy& policy, const std::string& url, const EnvLookup& env);

}  // namespace qb::net
