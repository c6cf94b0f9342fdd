#include "net/route.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "log/log.hpp"
#include "text/text.hpp"

namespace qb::net {

namespace {

using Steady = std::chrono::steady_clock;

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

// One lookup on a thread of its own, so the caller can stop waiting at its deadline; a lookup
// left behind frees its answer when it ends.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  addrinfo* found = nullptr;
  ~Lookup() {
    if (found) ::freeaddrinfo(found);
  }
};

std::shared_ptr<Lookup> resolve(const std::string& name, const std::string& port, const Deadline& deadline) {
  auto lookup = std::make_shared<Lookup>();
  auto run = [lookup, name, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(name.c_str(), port.c_str(), &hints, &found);
    std::lock_guard g(lookup->mu);
    lookup->rc = rc;
    lookup->found = found;
    lookup->done = true;
    lookup->cv.notify_all();
  };
  if (!deadline) {
    run();
    return lookup;
  }
  std::thread(run).detach();
  std::unique_lock lk(lookup->mu);
  if (!lookup->cv.wait_until(lk, *deadline, [&] { return lookup->done; })) return nullptr;
  return lookup;
}

// The resolver's answers that mean the name has no address here (rather than that asking failed).
bool unresolved_here(int rc) {
  return rc == EAI_NONAME || rc == EAI_AGAIN || rc == EAI_FAIL || rc == EAI_NODATA || rc == EAI_ADDRFAMILY;
}

// Names that stand for a local network wherever they are resolved: a single label (an intranet
// host) or a special-use local suffix. A proxy is never asked to resolve one.
bool local_network_name(std::string_view name) {
  std::string n = text::ascii_lower(name);
  if (n.ends_with('.')) n.pop_back();
  if (n.find('.') == std::string::npos) return true;
  for (std::string_view suffix : {".localhost", ".local", ".internal", ".home.arpa", ".lan", ".intranet", ".corp",
                                  ".home", ".private", ".localdomain"})
    if (n.ends_with(suffix)) return true;
  return false;
}

// A small system file read whole (close-on-exec); empty when it cannot be read.
std::string read_system_file(const char* path) {
  std::string out;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; out.size() < (1u << 20) && (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// What tells one network from another here: the proxy, the name servers the resolver asks and
// this machine's own addresses (a laptop carried from the school home changes them).
std::string network_identity(const std::string& proxy) {
  std::vector<std::string> parts{proxy};
  std::string_view resolv_conf = "";
  const std::string text = read_system_file("/etc/resolv.conf");
  resolv_conf = text;
  while (!resolv_conf.empty()) {
    const std::size_t end = resolv_conf.find('\n');
    std::string_view line = text::trim_blanks(resolv_conf.substr(0, end));
    resolv_conf = end == std::string_view::npos ? std::string_view{} : resolv_conf.substr(end + 1);
    if (line.starts_with("nameserver")) parts.emplace_back(line);
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
      std::string endpoint = endpoint_text(i->ifa_addr);
      parts.push_back(endpoint.substr(0, endpoint.rfind(':')));
    }
    ::freeifaddrs(list);
  }
  std::sort(parts.begin() + 1, parts.end());
  std::string key;
  for (const auto& p : parts) key += p + "\n";
  return key;
}

// The networks whose look-ups ran out of time, and until when that is trusted.
class HangingNetworks {
 public:
  bool hangs(const std::string& network, Steady::time_point now) {
    std::lock_guard g(mu_);
    std::erase_if(until_, [&](const auto& e) { return e.second <= now; });
    return until_.contains(network);
  }
  // True when this network was not remembered already.
  bool remember(const std::string& network, Steady::time_point until) {
    std::lock_guard g(mu_);
    return until_.insert_or_assign(network, until).second;
  }
  void forget() {
    std::lock_guard g(mu_);
    until_.clear();
  }

 private:
  std::mutex mu_;
  std::map<std::string, Steady::time_point> until_;
};

HangingNetworks& hanging_networks() {
  static HangingNetworks networks;
  return networks;
}

// The addresses the hosts file gives `name` (case-insensitive), as the resolver's files source
// reads it; asked where the network's name service is known to hang.
std::vector<std::string> hosts_file_addresses(std::string_view name) {
  std::vector<std::string> out;
  const std::string text = read_system_file("/etc/hosts");
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> fields;
    while (!line.empty()) {
      const std::size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t stop = std::min(line.find_first_of(" \t\r"), line.size());
      fields.push_back(line.substr(0, stop));
      line.remove_prefix(stop);
    }
    for (std::size_t i = 1; i < fields.size(); ++i)
      if (text::ascii_iequals(fields[i], name)) {
        out.emplace_back(fields[0]);
        break;
      }
  }
  return out;
}

}  // namespace

void forget_hanging_lookups() { hanging_networks().forget(); }

std::optional<std::string> proxy_from_environment(std::string_view scheme, std::string_view host,
                                                  const EnvLookup& env) {
  if (const char* list = first_set(env, {"no_proxy", "NO_PROXY"}); list && excluded(host, list)) return std::nullopt;
  // libcurl reads no upper-case HTTP_PROXY: a CGI program's environment holds the request's
  // Proxy header under that name.
  const char* proxy =
      scheme == "https" ? first_set(env, {"https_proxy", "HTTPS_PROXY"}) : first_set(env, {"http_proxy"});
  if (!proxy) proxy = first_set(env, {"all_proxy", "ALL_PROXY"});
  if (!proxy) return std::nullopt;
  return std::string(proxy);
}

Result<Route> plan_public_route(const PeerPolicy& policy, const std::string& url, const EnvLookup& env,
                                Deadline deadline) {
  UrlHandle parsed;
  if (!parsed.u) return fail("setting up the HTTP client");
  if (auto rc = curl_url_set(parsed.u, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  Route route;
  const std::string scheme = text::ascii_lower(parsed.part(CURLUPART_SCHEME));
  route.scheme = scheme;
  route.host = parsed.part(CURLUPART_HOST);
  const std::string port_text = parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  unsigned port = 0;
  std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (route.host.empty() || port == 0 || port > 65535) return fail(fmt::format("no host and port in {}", url));
  route.port = static_cast<std::uint16_t>(port);

  std::string name = route.host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (deadline && Steady::now() >= *deadline) return fail("Resolving timed out");
  route.proxy = proxy_from_environment(scheme, route.host, env);
  const auto local_name = [&] {
    return fail(fmt::format("{} is a local network name; only public internet addresses are fetched", name));
  };
  std::vector<std::shared_ptr<Lookup>> found;
  if (!route.proxy) {
    auto lookup = resolve(name, port_text, deadline);
    if (!lookup) return fail("Resolving timed out");
    if (lookup->rc != 0) return fail(fmt::format("Could not resolve host: {}", name));
    found.push_back(std::move(lookup));
  } else {
    // Where only the proxy resolves names (as some schools and offices set up), a name with no
    // address here goes to the proxy by name: the proxy's own filter judges it, TLS checks the
    // certificate against the name, and a plain-http answer carries the name as its Host, which
    // this app's server does not answer to. A local network's name is refused. A name service
    // that drops queries costs the first request its own short limit; the network is then
    // remembered for a while, and only the hosts file is asked here meanwhile.
    const std::string network = network_identity(*route.proxy);
    const auto now = Steady::now();
    in6_addr numeric{};
    const bool literal =
        ::inet_pton(AF_INET, name.c_str(), &numeric) == 1 || ::inet_pton(AF_INET6, name.c_str(), &numeric) == 1;
    if (!literal && hanging_networks().hangs(network, now)) {
      for (const std::string& address : hosts_file_addresses(name))
        if (auto lookup = resolve(address, port_text, std::nullopt); lookup->rc == 0) found.push_back(lookup);
      if (found.empty()) return local_network_name(name) ? local_name() : Result<Route>(route);
    } else {
      Deadline limit = now + kProxyLookupLimit;
      if (deadline && *deadline < *limit) limit = deadline;
      auto lookup = resolve(name, port_text, limit);
      if (!lookup && deadline && Steady::now() >= *deadline) return fail("Resolving timed out");
      if (!lookup) {
        if (hanging_networks().remember(network, Steady::now() + kHangRemembered))
          log::warn("net",
                    "net: name look-ups here did not answer within {} s; names go to the proxy unresolved "
                    "for {} minutes",
                    kProxyLookupLimit.count(),
                    std::chrono::duration_cast<std::chrono::minutes>(kHangRemembered).count());
        return local_network_name(name) ? local_name() : Result<Route>(route);
      }
      if (unresolved_here(lookup->rc)) return local_network_name(name) ? local_name() : Result<Route>(route);
      if (lookup->rc != 0) return fail(fmt::format("Could not resolve host: {}", name));
      found.push_back(std::move(lookup));
    }
  }
  std::string refusal;
  for (const auto& lookup : found) {
    for (addrinfo* a = lookup->found; a; a = a->ai_next) {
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
  }
  if (route.addresses.empty()) return fail(refusal.empty() ? fmt::format("Could not resolve host: {}", name) : refusal);
  // A proxy connects by the name, to whichever address it picks: a name with any refused
  // address is refused whole, before the proxy hears of it.
  if (route.proxy && !refusal.empty()) return fail(refusal);
  return route;
}

std::optional<WebViewProxy> web_view_proxy(const EnvLookup& env) {
  WebViewProxy out;
  if (const char* p = first_set(env, {"all_proxy", "ALL_PROXY"})) out.fallback = p;
  if (const char* p = first_set(env, {"http_proxy"})) out.http = p;
  if (const char* p = first_set(env, {"https_proxy", "HTTPS_PROXY"})) out.https = p;
  if (!out.fallback && !out.http && !out.https) return std::nullopt;
  out.ignore_hosts = {"localhost", "127.0.0.0/8", "::1"};
  if (const char* list = first_set(env, {"no_proxy", "NO_PROXY"})) {
    std::string_view rest(list);
    while (!rest.empty()) {
      std::string_view item = text::next_list_item(rest);
      if (item == "*") return WebViewProxy{};  // every host directly
      if (!item.empty()) out.ignore_hosts.emplace_back(item);
    }
  }
  return out;
}

}  // namespace qb::net
