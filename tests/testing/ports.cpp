/*
 * Binds a TCP socket to a port the kernel picks, returns the port's number and leaves the socket
 * open on success.
 */
#include "testing/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

namespace qb::testing {

std::uint16_t held_port(bool shared) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("held port: no socket");
  int on = 1;
  if (shared) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof at;
  // The port in `at` is still zero, which lets the kernel choose; `getsockname` then writes the
  // chosen one back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    throw std::runtime_error("held port: cannot bind");
  return ntohs(at.sin_port);  // the socket stays open: it is what holds the port
}

}  // namespace qb::testing
