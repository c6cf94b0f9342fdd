#pragma once
// Loopback ports a test holds for its whole life, so no other test or program can take one
// between the moment it is picked and the moment it is used.

#include <cstdint>

namespace qb::testing {

// A free port on 127.0.0.1, bound by a socket kept until the process ends, never listening (a
// connection to it is refused). `shared`: bound with SO_REUSEADDR, so a server that binds with
// SO_REUSEADDR too (as servers do) can take it, while no other socket's bind and no free port the
// kernel hands out can; without, nobody's bind can.
std::uint16_t held_port(bool shared);

}  // namespace qb::testing
