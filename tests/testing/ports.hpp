#pragma once
// Ports a test holds for its whole life, so no other test or program can take one between the
// moment it is picked and the moment it is used.

#include <cstdint>

namespace qb::testing {

// A port free on every address, bound on the wildcard address by a socket kept until the process
// ends, never listening (a connection to it is refused). Picked and held on 0.0.0.0, not only on
// 127.0.0.1: a server that binds the wildcard address collides with a socket on any address of
// that port, a client's in TIME_WAIT included. `shared`: bound with SO_REUSEADDR, so a server
// that binds with SO_REUSEADDR too (as servers do), on 127.0.0.1 or 0.0.0.0, can take it, while
// no other socket's bind and no free port the kernel hands out can; without, nobody's bind can.
std::uint16_t held_port(bool shared);

}  // namespace qb::testing
