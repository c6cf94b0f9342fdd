#pragma once
// Descriptors: the process's soft limit is raised to its hard one at start (a desktop often
// starts programs at 1 024), and the server's caps are fitted to the limit that holds, so its
// connections and open files can never take the descriptors a save or the sound server needs.

#include <cstdint>

#include "server/server.hpp"

namespace qb::server {

// Raises the soft descriptor limit to the hard one, logged; the limit that holds after.
std::uint64_t raise_descriptor_limit();
// The soft descriptor limit now.
std::uint64_t descriptor_limit();
// `limits` with their caps lowered so that connections, plus two descriptors for each file
// answer placed or waiting, plus `own_files`, stay within `descriptors`; where those leave room,
// the connection cap grown toward `grown_connections`.
ConnectionLimits fit_to_descriptors(ConnectionLimits limits, std::uint64_t descriptors);

}  // namespace qb::server
