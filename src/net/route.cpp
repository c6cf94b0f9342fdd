#include "net/route.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "text/text.hpp"

namespace qb::net {

namespace {

const char* first_set(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (const char* v = env(n); v && *v) return v;
  return nullptr;
}

// no_proxy entries name a host or a domain (a leading dot optional); "*" names every host.
bool excluded(std::string_view host, std::string_view list) {
  std::string h = text::ascii_lower(host);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  while (!list.empty()) {
    std::string_view item = text::next_list_item(list);
    if (item == "*") return true;
    if (item.starts_with('.')) item.remove_prefix(1);
    if (item.size() > 2 && item.front() == '[' && item.back() == ']') item = item.substr(1, item.size() - 2);
    if (item.empty()) continue;
    std::string entry = text::ascii_lower(item);
    if (h == entry) return true;
    if (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

struct UrlHandle {
  CURLU* u = curl_url();
  ~UrlHandle() { curl_url_cleanup(u); }
  std::string part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK || !text) return {};
    std::string out(text);
    curl_free(text);
    return out;
  }
};

}  // namespace

std::optional<std::string> proxy_from_environment(std::string_view scheme, std::string_view host,
                                                  const EnvLookup& env) {
  if (const char* list = first_set(env, {"no_proxy", "NO_PROXY"}); list && excluded(host, list)) return std::nullopt;
  // libcurl reads no upper-case HTTP_PROXY: a CGI program's environment holds the request's
  // Proxy header under that name.
  const char* proxy = scheme == "https" ? first_set(env, {"https_proxy", "HTTPS_PROXY"}) : first_set(env, {"http_proxy"});
  if (!proxy) proxy = first_set(env, {"all_proxy", "ALL_PROXY"});
  if (!proxy) return std::nullopt;
  return std::string(proxy);
}

Result<Route> plan_public_route(const PeerPolicy& policy, const std::string& url, const EnvLookup& env) {
  UrlHandle parsed;
  if (!parsed.u) return fail("setting up the HTTP client");
  if (auto rc = curl_url_set(parsed.u, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  Route route;
  const std::string scheme = text::ascii_lower(parsed.part(CURLUPART_SCHEME));
  route.host = parsed.part(CURLUPART_HOST);
  const std::string port_text = parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  unsigned port = 0;
  std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (route.host.empty() || port == 0 || port > 65535) return fail(fmt::format("no host and port in {}", url));
  route.port = static_cast<std::uint16_t>(port);

  std::string name = route.host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(name.c_str(), port_text.c_str(), &hints, &found); rc != 0)
    return fail(fmt::format("Could not resolve host: {}", name));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  std::string refusal;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    if (std::string why = peer_refusal(policy, a->ai_addr); !why.empty()) {
      if (refusal.empty()) refusal = std::move(why);
      continue;
    }
    std::string endpoint = endpoint_text(a->ai_addr);
    std::string address = endpoint.substr(0, endpoint.rfind(':'));
    if (std::find(route.addresses.begin(), route.addresses.end(), address) == route.addresses.end())
      route.addresses.push_back(std::move(address));
  }
  if (route.addresses.empty()) return fail(refusal.empty() ? fmt::format("Could not resolve host: {}", name) : refusal);
  route.proxy = proxy_from_environment(scheme, route.host, env);
  return route;
}

}  // namespace qb::net
