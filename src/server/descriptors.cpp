/*
 * Raises the process's open-file limit and fits the server's caps to it. The fitting first adds up
 * the worst case: one descriptor per connection, two per file answer and the server's own files.
 * If that fits, only the connection cap may grow; otherwise places and connections shrink by one
 * ratio.
 */
#include "server/descriptors.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/log.hpp"

namespace qb::server {

std::uint64_t raise_descriptor_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur < r.rlim_max) {
    const rlim_t before = r.rlim_cur;
    r.rlim_cur = r.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &r) == 0)
      log::info("server", "descriptor limit raised from {} to {}", before, r.rlim_max);
    else log::warn("server", "descriptor limit stays at {}: {}", before, std::strerror(errno));
  }
  return descriptor_limit();
}

std::uint64_t descriptor_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return r.rlim_cur;
}

namespace {

std::size_t file_answers(const ConnectionLimits& l) {
  return l.media.places + l.media.waiting + l.overlay_media.places + l.overlay_media.firsts + l.overlay_media.waiting;
}

// Truncates, but a nonzero cap never drops below 1, so no kind is shut out by scaling, and 0 stays
// 0: 3 at ratio 0.5 gives 1.
std::size_t scaled(std::size_t n, double ratio) {
  return n == 0 ? 0 : std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(n) * ratio));
}

void scale(PlaceLimits& p, double ratio) {
  p.places = scaled(p.places, ratio);
  p.per_peer = std::min(scaled(p.per_peer, ratio), p.places);
  p.lan = std::min(scaled(p.lan, ratio), p.places);
  p.waiting = scaled(p.waiting, ratio);
  p.per_peer_waiting = std::min(scaled(p.per_peer_waiting, ratio), p.waiting);
  p.firsts = scaled(p.firsts, ratio);
}

}  // namespace

ConnectionLimits fit_to_descriptors(ConnectionLimits limits, std::uint64_t descriptors) {
  const std::uint64_t need = limits.max_connections + 2 * file_answers(limits) + limits.own_files;
  if (need <= descriptors) {
    // Cannot wrap: the test above leaves room for at least max_connections, so the cap is never
    // lowered here.
    const std::uint64_t room = descriptors - 2 * file_answers(limits) - limits.own_files;
    if (limits.grown_connections > limits.max_connections)
      limits.max_connections = static_cast<std::size_t>(std::min<std::uint64_t>(room, limits.grown_connections));
    return limits;
  }
  // Everything shrinks alike, connections and places, so each kind keeps its share; at least a
  // few connections stay whatever the limit.
  const std::uint64_t room = descriptors > limits.own_files + 16 ? descriptors - limits.own_files : 16;
  // Own files do not shrink, so both sides leave them out. With 1000 connections, 100 media places
  // alone, 64 own files and 1024 descriptors, this is 960 / 1200 = 0.8, giving 80 places and 800
  // connections.
  const double ratio = static_cast<double>(room) / static_cast<double>(need - limits.own_files);
  scale(limits.media, ratio);
  scale(limits.overlay_media, ratio);
  const std::size_t files = 2 * file_answers(limits);
  limits.max_connections = room > files + 8 ? static_cast<std::size_t>(room - files) : 8;
  limits.loopback_reserve = std::min(scaled(limits.loopback_reserve, ratio), limits.max_connections / 2);
  return limits;
}

}  // namespace qb::server
