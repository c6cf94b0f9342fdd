#pragma once
// Where a request that must stay on the public internet goes (internal to net, but for the web
// view's proxies at the end, which the shell applies). Its host is resolved here
// and judged before anything is sent, so a proxy from the environment (which would otherwise
// be the only address libcurl checks) carries only requests for public targets. A direct
// connection is pinned to the addresses judged. Through a proxy the request names the host (in
// the request line for plain http, in CONNECT for https), as proxies route and filter by it, and
// a name with any refused address never reaches the proxy; what the proxy resolves differently
// meets the target's own checks: the certificate is checked against the name, and this app's
// server answers only its own names.

#include <chrono>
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
  std::string scheme;  // lower case
  std::string host;    // as in the URL, IPv6 in brackets
  std::uint16_t port = 0;
  std::vector<std::string> addresses;  // numeric, IPv6 in brackets; every one allowed; none when
                                       // only the proxy resolves the name
  std::optional<std::string> proxy;    // from the environment, when it applies to the host
};

using EnvLookup = std::function<const char*(const char*)>;

// The proxy the environment names for `scheme` and `host` as libcurl reads it (http_proxy,
// https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY, no_proxy/NO_PROXY); none when the host is
// excluded or nothing is set.
std::optional<std::string> proxy_from_environment(std::string_view scheme, std::string_view host, const EnvLookup& env);

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Resolves `url`'s host and keeps the addresses `policy` allows; fails with the first refusal
// ("10.0.0.1 is a local or private network address; …") when none is left (any, through a
// proxy, which resolves the name itself), or with the resolver's failure. Through a proxy, a
// name with no address here is the proxy's to resolve (no addresses), unless it names a local
// network ("printer.local is a local network name; …"). A lookup still running at
// `deadline` is left behind and fails with "Resolving timed out".
//
// Through a proxy the lookup here gets kProxyLookupLimit of its own: one still running then
// leaves the name to the proxy, and the network it was made on (the proxy, the name servers,
// this machine's addresses) is remembered for kHangRemembered, during which only the hosts file
// is asked here and other names go to the proxy at once.
Result<Route> plan_public_route(const PeerPolicy& policy, const std::string& url, const EnvLookup& env,
                                Deadline deadline = std::nullopt);
inline constexpr std::chrono::seconds kProxyLookupLimit{1};
inline constexpr std::chrono::minutes kHangRemembered{5};
// Tests only: the networks remembered as hanging, forgotten.
void forget_hanging_lookups();

// The web view's proxies, read from the same environment; none when no proxy is named (the
// desktop's own settings then apply), no proxy in it when `no_proxy` is "*". The app's own
// pages on loopback are always fetched directly, whatever `no_proxy` says.
struct WebViewProxy {
  std::optional<std::string> fallback;  // all_proxy: for schemes without their own
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::vector<std::string> ignore_hosts;  // loopback first, then the no_proxy entries
};
std::optional<WebViewProxy> web_view_proxy(const EnvLookup& env);

}  // namespace qb::net
