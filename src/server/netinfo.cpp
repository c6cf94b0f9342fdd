/*
 * Turns the system's adapter list into IP address values and picks an IPv4 address on an adapter
 * that carries a default route. list_own_addresses() and lan_address() each walk a getifaddrs
 * list, share one conversion and one unicast filter, and free the list before returning.
 * own_ip_addresses() puts a mutex and a time stamp in front of the plain listing, while
 * lan_address() reads the routing table first and matches adapters to it by interface index.
 */
#include "server/netinfo.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <sstream>
#include <string_view>

#include "files/files.hpp"
#include "runtime/clock.hpp"

namespace qb::server {

namespace {

std::optional<IpAddress> to_address(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return IpAddress(boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    boost::asio::ip::address_v6::bytes_type b;
    std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), b.begin());
    return IpAddress(boost::asio::ip::address_v6(b, in6->sin6_scope_id));
  }
  return std::nullopt;
}

bool is_unicast(const IpAddress& a) { return !a.is_multicast() && !a.is_unspecified(); }

// Interface indices of every IPv4 route whose destination is 0.0.0.0.
Result<std::set<unsigned>> default_route_interfaces() {
  auto table = files::read_optional("/proc/net/route");
  if (!table || !*table) return fail(Error("no such file").context("reading the IPv4 routing table"));
  std::istringstream in(std::move(**table));
  std::set<unsigned> out;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    if (!(fields >> iface >> destination)) continue;
    if (destination != "00000000") continue;
    // if_nametoindex gives 0 for a name it cannot resolve, so 0 never enters the set and a failed
    // lookup in lan_address() matches nothing.
    if (unsigned index = if_nametoindex(iface.c_str())) out.insert(index);
  }
  return out;
}

}  // namespace

std::set<IpAddress> list_own_addresses() {
  std::set<IpAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next)
    if (auto a = to_address(it->ifa_addr); a && is_unicast(*a)) out.insert(*a);
  freeifaddrs(list);
  return out;
}

std::set<IpAddress> own_ip_addresses() {
  static std::mutex mu;
  static std::optional<rt::Instant> refreshed;
  static std::set<IpAddress> cached;
  std::lock_guard g(mu);
  rt::Instant now = rt::SystemClock::instance().now();
  // With a list taken at second 0, a call at 29 s gets the copy and one at 30 s lists again. The
  // lock is held through the listing, so callers arriving together wait for one refresh.
  if (refreshed && rt::saturating_elapsed(*refreshed, now) < std::chrono::seconds(30)) return cached;
  cached = list_own_addresses();
  refreshed = now;
  return cached;
}

Result<std::string> lan_address() {
  auto routes = default_route_interfaces();
  if (!routes) return std::unexpected(routes.error());
  if (routes->empty()) return fail("no default route");
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return fail(os_error(errno).context("listing network adapters"));
  std::optional<std::string> found;
  for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if (!routes->contains(if_nametoindex(it->ifa_name))) continue;
    if (auto a = to_address(it->ifa_addr); a && is_unicast(*a)) found = a->to_string();
  }
  freeifaddrs(list);
  if (!found) return fail("the default-route adapter has no IPv4 address");
  return *found;
}

}  // namespace qb::server
