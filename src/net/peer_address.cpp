#include "net/peer_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>

#include <fmt/format.h>

namespace qb::net {

namespace {

// Outside the ranges the IANA special-purpose registry marks not globally reachable, and outside
// multicast and the reserved top of the space. host byte order.
bool public_v4(std::uint32_t a) {
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8)       // "this network"
           || in(0x0A000000, 8)    // private
           || in(0x64400000, 10)   // carrier-grade NAT, also mesh VPN nodes
           || in(0x7F000000, 8)    // loopback
           || in(0xA9FE0000, 16)   // link-local
           || in(0xAC100000, 12)   // private
           || in(0xC0000000, 24)   // IETF protocol assignments
           || in(0xC0000200, 24)   // documentation
           || in(0xC0586300, 24)   // old 6to4 relays
           || in(0xC0A80000, 16)   // private
           || in(0xC6120000, 15)   // benchmarking
           || in(0xC6336400, 24)   // documentation
           || in(0xCB007100, 24)   // documentation
           || in(0xE0000000, 4)    // multicast
           || in(0xF0000000, 4));  // reserved, broadcast
}

using V6 = std::array<std::uint8_t, 16>;

bool v6_in(const V6& b, std::initializer_list<std::uint8_t> prefix, int bits) {
  V6 net{};
  std::copy(prefix.begin(), prefix.end(), net.begin());
  for (int i = 0; i < bits; ++i) {
    const int byte = i / 8, bit = 7 - i % 8;
    if (((b[byte] >> bit) & 1) != ((net[byte] >> bit) & 1)) return false;
  }
  return true;
}

std::uint32_t v4_at(const V6& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

bool public_v6(const V6& b) {
  // Forms that carry an IPv4 address reach whatever that address reaches: mapped, NAT64 and 6to4.
  if (v6_in(b, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96)) return public_v4(v4_at(b, 12));
  if (v6_in(b, {0x00, 0x64, 0xFF, 0x9B}, 96)) return public_v4(v4_at(b, 12));
  if (v6_in(b, {0x20, 0x02}, 16)) return public_v4(v4_at(b, 2));
  // Global unicast is 2000::/3; everything else (loopback, unspecified, the old IPv4-compatible
  // forms, discard, unique local, link-local, site-local, multicast) is not reachable from outside.
  if (!v6_in(b, {0x20}, 3)) return false;
  if (v6_in(b, {0x20, 0x01, 0x00, 0x00}, 23)) {
    // IETF protocol assignments, but for the few the registry marks globally reachable.
    const bool reachable = (v6_in(b, {0x20, 0x01, 0x00, 0x01}, 32) &&
                            std::all_of(b.begin() + 4, b.begin() + 15, [](std::uint8_t x) { return x == 0; }) &&
                            b[15] >= 1 && b[15] <= 3) ||
                           v6_in(b, {0x20, 0x01, 0x00, 0x03}, 32)                 // AMT
                           || v6_in(b, {0x20, 0x01, 0x00, 0x04, 0x01, 0x12}, 48)  // AS112
                           || v6_in(b, {0x20, 0x01, 0x00, 0x20}, 28)              // ORCHIDv2
                           || v6_in(b, {0x20, 0x01, 0x00, 0x30}, 28);             // drone remote ID
    return reachable;
  }
  return !(v6_in(b, {0x20, 0x01, 0x0D, 0xB8}, 32)  // documentation
           || v6_in(b, {0x3F, 0xFF}, 20));         // documentation
}

bool public_sockaddr(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, addr, sizeof in);
    return public_v4(ntohl(in.sin_addr.s_addr));
  }
  if (addr->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, addr, sizeof in6);
    std::array<std::uint8_t, 16> b;
    std::memcpy(b.data(), &in6.sin6_addr, 16);
    return public_v6(b);
  }
  return false;
}

// The IPv4 address an IPv4 or IPv4-mapped socket address names; host byte order.
std::optional<std::uint32_t> v4_of(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, addr, sizeof in);
    return ntohl(in.sin_addr.s_addr);
  }
  if (addr->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, addr, sizeof in6);
    V6 b;
    std::memcpy(b.data(), &in6.sin6_addr, 16);
    if (v6_in(b, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96)) return v4_at(b, 12);
  }
  return std::nullopt;
}

bool same_address(const sockaddr* a, const sockaddr* b) {
  auto va = v4_of(a), vb = v4_of(b);
  if (va || vb) return va && vb && *va == *vb;
  if (a->sa_family != AF_INET6 || b->sa_family != AF_INET6) return false;
  sockaddr_in6 x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return std::memcmp(&x.sin6_addr, &y.sin6_addr, 16) == 0;
}

// A service bound to every interface answers on this machine's public addresses too, so they
// count as local. Read at each check: interfaces come and go.
bool machine_address(const PeerPolicy& policy, const sockaddr* addr) {
  for (const auto& text : policy.own_addresses) {
    sockaddr_storage own{};
    auto* in = reinterpret_cast<sockaddr_in*>(&own);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&own);
    if (inet_pton(AF_INET, text.c_str(), &in->sin_addr) == 1) own.ss_family = AF_INET;
    else if (inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) == 1) own.ss_family = AF_INET6;
    else continue;
    if (same_address(reinterpret_cast<const sockaddr*>(&own), addr)) return true;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next)
    found = i->ifa_addr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6) &&
            same_address(i->ifa_addr, addr);
  ::freeifaddrs(list);
  return found;
}

}  // namespace

bool public_ip(std::string_view ip) {
  std::string text(ip);
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return public_v4(ntohl(v4.s_addr));
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::array<std::uint8_t, 16> b;
    std::memcpy(b.data(), &v6, 16);
    return public_v6(b);
  }
  return false;
}

std::string endpoint_text(const sockaddr* addr) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (addr->sa_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, addr, sizeof in);
    inet_ntop(AF_INET, &in.sin_addr, buf, sizeof buf);
    return fmt::format("{}:{}", buf, ntohs(in.sin_port));
  }
  if (addr->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, addr, sizeof in6);
    inet_ntop(AF_INET6, &in6.sin6_addr, buf, sizeof buf);
    return fmt::format("[{}]:{}", buf, ntohs(in6.sin6_port));
  }
  return {};
}

std::string peer_refusal(const PeerPolicy& policy, const sockaddr* addr) {
  if (!policy.public_only || (public_sockaddr(addr) && !machine_address(policy, addr))) return {};
  std::string endpoint = endpoint_text(addr);
  if (std::find(policy.exempt.begin(), policy.exempt.end(), endpoint) != policy.exempt.end()) return {};
  std::string host = endpoint.substr(0, endpoint.rfind(':'));
  return fmt::format("{} is a local or private network address; only public internet addresses are fetched", host);
}

}  // namespace qb::net
