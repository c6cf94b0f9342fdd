#pragma once
// Which addresses a request may connect to. A request for an address that came from outside (a
// pasted link, a search result, a redirect) must not reach this machine or its network, so it is
// checked on the address actually connected to: neither a redirect nor a DNS answer gets round it.

#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace qb::net {

struct PeerPolicy {
  // Refuse every address not reachable from the internet at large (loopback, private, carrier
  // NAT, link-local, documentation, benchmarking, multicast …) and this machine's own.
  bool public_only = false;
  // Tests only: their own loopback servers ("127.0.0.1:port", "[::1]:port"), reachable although
  // `public_only` is set. The application never fills it.
  std::vector<std::string> exempt{};
  // Tests only: addresses counted as this machine's besides those of its interfaces.
  std::vector<std::string> own_addresses{};
};

// Whether `ip` (a literal IPv4 or IPv6 address; a mapped, NAT64 or 6to4 IPv6 address counts as
// the IPv4 address it carries) is globally reachable. Not an address: false. This machine's own
// addresses are judged by `peer_refusal` alone.
bool public_ip(std::string_view ip);

// The endpoint text of a socket address ("10.0.0.1:80", "[::1]:8080"); empty for other families.
std::string endpoint_text(const sockaddr* addr);

// Why `addr` may not be connected to under `policy`; empty when it may.
std::string peer_refusal(const PeerPolicy& policy, const sockaddr* addr);

}  // namespace qb::net
