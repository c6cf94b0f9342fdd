#include "net/peer_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace qb::net {

namespace {

bool public_v4(std::uint32_t a) {  // host byte order
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8)       // unspecified, "this network"
           || in(0x7F000000, 8)    // loopback
           || in(0x0A000000, 8)    // private
           || in(0xAC100000, 12)   // private
           || in(0xC0A80000, 16)   // private
           || in(0xA9FE0000, 16));  // link-local
}

bool public_v6(const std::array<std::uint8_t, 16>& b) {
  static constexpr std::array<std::uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(kMapped.begin(), kMapped.end(), b.begin()))
    return public_v4(std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 | std::uint32_t{b[14]} << 8 | b[15]);
  // ::/96 holds the unspecified address, ::1 and the old IPv4-compatible forms.
  if (std::all_of(b.begin(), b.begin() + 12, [](std::uint8_t x) { return x == 0; })) return false;
  if ((b[0] & 0xFE) == 0xFC) return false;                  // unique local, fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local, fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // old site-local, fec0::/10
  return true;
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
  if (!policy.public_only || public_sockaddr(addr)) return {};
  std::string endpoint = endpoint_text(addr);
  if (std::find(policy.exempt.begin(), policy.exempt.end(), endpoint) != policy.exempt.end()) return {};
  std::string host = endpoint.substr(0, endpoint.rfind(':'));
  return fmt::format("{} is a local or private network address; only public internet addresses are fetched", host);
}

}  // namespace qb::net
