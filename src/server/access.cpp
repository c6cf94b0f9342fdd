/*
 * Decides whether an HTTP request may proceed and records the first use by a phone and by other
 * API clients. check_access tries the token first; without a match, a loopback peer must pass the
 * Host and cross-site checks, while any other peer gets only the GET of the remote page or a
 * refusal that FailedTokenTable counts under its lock. track_api_use separately classifies a
 * request and sets two shared atomic flags, so each kind is recorded once per flag set.
 */
#include "server/access.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "server/netinfo.hpp"
#include "text/percent.hpp"
#include "text/text.hpp"

namespace qb::server {

namespace {

// The unsigned char matters: bytes from 0x80 up would be negative in a signed char. An empty
// string passes.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
  return true;
}

// Expects a host from parse_host_port: lower case, without brackets or trailing dots.
bool is_local_name(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

bool is_ip_literal(std::string_view host) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(host), ec);
  (void)a;
  return !ec;
}

// Exempts a path only in token_required, and only when the request has no Origin header.
bool is_public_path(std::string_view path) {
  static constexpr std::string_view kExact[] = {
      "/overlay", "/overlay.js", "/overlay.css", "/text-effects.js", "/text-effects.css",
      "/qr.js",   "/remote",     "/widget/goal", "/widget/top",      "/widget/recent"};
  for (auto p : kExact)
    if (path == p) return true;
  return path.starts_with("/assets/fonts/") || path.starts_with("/media/") || path.starts_with("/packs/media/");
}

}  // namespace

// Ignores ASCII case; of a repeated header the first one counts.
std::optional<std::string_view> HeaderList::find(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (text::ascii_iequals(n, name)) return v;
  return std::nullopt;
}

std::optional<HostPort> parse_host_port(std::string_view authority) {
  std::string_view host, port_text;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (rest.starts_with(':')) port_text = rest.substr(1);
  } else {
    // An IPv6 host needs brackets: a bare "::1" splits at its last colon into host ":" and port 1.
    std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
      host = authority;
    } else {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
  }
  HostPort out;
  // "localhost:" counts as having no port, so the callers fall back to 80.
  if (!port_text.empty()) {
    if (port_text.front() == '0') return std::nullopt;
    if (port_text == "+" || port_text == "-") return std::nullopt;
    if (port_text.front() == '+') port_text.remove_prefix(1);
    if (port_text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Checked after every digit, so value cannot overflow however long the text: 65536 is
      // refused at its last digit.
      if (value > 65535) return std::nullopt;
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  while (host.ends_with('.')) host.remove_suffix(1);
  out.host = text::ascii_lower(host);
  return out;
}

// A missing port means 80: "localhost" passes when the server's port is 80 and fails when it is
// 8080. With `lan` any IP literal passes, but still no other name.
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port, bool lan) {
  if (!host) return false;
  auto hp = parse_host_port(*host);
  if (!hp) return false;
  if (hp->port.value_or(80) != port) return false;
  if (is_local_name(hp->host)) return true;
  return lan && is_ip_literal(hp->host);
}

bool origin_allowed(std::string_view origin, std::uint16_t port) {
  if (!text::is_valid_utf8(origin)) return false;
  for (auto own : kOwnWindowOrigins)
    if (origin == own) return true;
  if (origin.size() < 7 || !origin.starts_with("http://")) return false;
  auto hp = parse_host_port(origin.substr(7));
  if (!hp) return false;
  return hp->port.value_or(80) == port && is_local_name(hp->host);
}

// An empty header yields an empty token, which never matches, and the query is not consulted. A
// header with other than visible characters is passed over for the query.
std::optional<std::string> presented_token(const HeaderList& headers, std::optional<std::string_view> query) {
  if (auto h = headers.find("x-trune-token")) {
    if (h->empty()) return std::string();
    if (visible_ascii(*h)) return std::string(*h);
  }
  if (query) {
    for (auto& [name, value] : text::form_pairs(*query))
      if (name == "token") return value;
  }
  return std::nullopt;
}

bool token_matches(const std::optional<std::string>& presented, std::string_view stored) {
  // An empty stored token matches nothing, so an unset one admits nobody.
  if (!presented || stored.empty() || presented->size() != stored.size()) return false;
  unsigned char diff = 0;
  // Goes through every byte instead of stopping at the first difference, so the time taken does
  // not tell how much of the token was right.
  for (std::size_t i = 0; i < stored.size(); ++i) diff |= static_cast<unsigned char>((*presented)[i] ^ stored[i]);
  return diff == 0;
}

bool token_required(std::string_view method, std::string_view path, const HeaderList& headers, std::uint16_t port) {
  if (method == "OPTIONS") return false;
  // An Origin header settles it alone: a foreign one needs a token even on a public path.
  if (auto origin = headers.find("origin")) return !origin_allowed(*origin, port);
  if (is_public_path(path)) return false;
  auto site = headers.find("sec-fetch-site");
  return site && (*site == "same-site" || *site == "cross-site");
}

bool is_loopback_peer(const IpAddress& a) {
  if (a.is_v4()) return a.to_v4().is_loopback();
  auto v6 = a.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  return false;
}

namespace {

// Addresses the table keeps at once: past it, a newcomer's failure is over the limit at once, so
// a flood from ever new addresses cannot grow it.
constexpr std::size_t kMostFailingAddresses = 4096;

}  // namespace

bool FailedTokenTable::count_failed_token(const IpAddress& address) {
  rt::Instant now = clock_.now();
  // The listener takes IPv4 only, so every peer counts by its own address.
  const IpAddress& key = address;
  std::lock_guard g(mu_);
  // Must run before the size check, so that expired entries make room for newcomers.
  std::erase_if(entries_, [&](const auto& kv) {
    return rt::saturating_elapsed(kv.second.last, now) >= std::chrono::seconds(60);
  });
  if (entries_.size() >= kMostFailingAddresses && !entries_.contains(key)) return true;
  auto& e = entries_.try_emplace(key, Entry{0, now}).first->second;
  ++e.count;
  // Each failure restarts the 60 seconds, so a count is forgotten only after a quiet minute.
  // Failures 1 to 20 return false, the 21st true.
  e.last = now;
  return e.count > 20;
}

std::optional<AccessDenied> check_access(const ServerConfig& settings, FailedTokenTable& failed, std::uint16_t port,
                                         const RequestFacts& r) {
  auto presented = presented_token(*r.headers, r.query);
  if (token_matches(presented, settings.remote_token)) return std::nullopt;

  if (is_loopback_peer(r.peer)) {
    bool lan = false;
    // Only these paths may be reached on loopback under a LAN address as Host, and only while
    // remote use is on.
    if (r.path == "/api" || r.path.starts_with("/api/") || r.path == "/remote") lan = settings.remote_enabled;
    std::optional<std::string_view> host = r.headers->find("host");
    // An unreadable Host is treated as a missing one, which host_allowed refuses.
    if (host && !visible_ascii(*host)) host.reset();
    if (!host_allowed(host, port, lan)) return AccessDenied{403, "unexpected Host header"};
    if (token_required(r.method, r.path, *r.headers, port))
      return AccessDenied{403, "cross-site requests need a token"};
    return std::nullopt;
  }

  // The page itself opens without a token and must be let through before the count below.
  if (r.method == "GET" && r.path == "/remote" && settings.remote_enabled) return std::nullopt;
  if (failed.count_failed_token(r.peer)) return AccessDenied{429, "too many failed token attempts"};
  return AccessDenied{401, "missing or invalid token"};
}

ApiUse classify_api_use(const ServerConfig& settings, const RequestFacts& r,
                        const std::function<std::set<IpAddress>()>& own_addresses) {
  if (!settings.remote_enabled) return ApiUse::Api;
  IpAddress peer = r.peer;
  // Unwrapped first so that the peer compares equal to a plain IPv4 entry among the own addresses.
  if (peer.is_v6() && peer.to_v6().is_v4_mapped())
    peer = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6());
  if (peer.is_unspecified() || peer.is_loopback() || own_addresses().contains(peer)) return ApiUse::Api;
  auto remote = r.headers->find("x-trune-remote");
  if (!remote || *remote != "1") return ApiUse::Api;
  // The header is only a claim; without the matching token the request counts as Api.
  if (!token_matches(presented_token(*r.headers, r.query), settings.remote_token)) return ApiUse::Api;
  return ApiUse::Phone;
}

void track_api_use(ServerServices& services, ApiUseFlags& flags, const ServerConfig& settings,
                   const RequestFacts& request) {
  auto& phone_flag = flags.phone;
  auto& api_flag = flags.api;
  // Both recorded, or no phone possible and the API recorded: nothing left to classify.
  bool api_done = api_flag.load(std::memory_order_relaxed);
  // Only a shortcut for the common case; the exchange below decides who records.
  if (api_done && (phone_flag.load(std::memory_order_relaxed) || !settings.remote_enabled)) return;
  if (classify_api_use(settings, request, own_ip_addresses) == ApiUse::Phone) {
    // exchange returns the old value, so of several threads arriving together just one sees false
    // and records.
    if (!phone_flag.exchange(true)) services.analytics_record("remote.paired", "{}");
  } else {
    if (!api_flag.exchange(true)) services.analytics_record("httpApi.used", "{}");
  }
}

}  // namespace qb::server
