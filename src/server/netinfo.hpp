#pragma once
// The machine's own addresses (for telling phone calls from local ones) and its LAN address (for
// the phone remote link), read from the adapter list and the IPv4 routing table.

#include <optional>
#include <set>
#include <string>

#include "error/error.hpp"
#include "server/access.hpp"

namespace qb::server {

// Every unicast IPv4 and IPv6 address of every adapter, loopback included; empty on failure.
std::set<IpAddress> list_own_addresses();
// The same, cached process-wide and refreshed when 30 s old.
std::set<IpAddress> own_ip_addresses();

// The first IPv4 address, in adapter order, of an adapter that carries a default route.
Result<std::string> lan_address();

}  // namespace qb::server
