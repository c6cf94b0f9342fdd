// A held port is free on every address and stays so until the server the test starts binds it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "testing/ports.hpp"

namespace qb::testing {
namespace {

struct Socket {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket() = default;
  ~Socket() { ::close(fd); }
  // 0, or the errno of the bind.
  int bind(const char* address, std::uint16_t port, bool reuse) const {
    int on = reuse ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 ? 0 : errno;
  }
};

// A socket on another address of the port (a test's client bound to a LAN address, say) would
// make the server's bind of 0.0.0.0 fail: the hold keeps it out on every address.
TEST(HeldPort, NoOtherSocketTakesItOnAnyAddressButTheServerDoes) {
  const std::uint16_t port = held_port(true);
  for (const char* address : {"127.0.0.1", "127.0.0.2", "0.0.0.0"}) {
    Socket other;
    EXPECT_EQ(other.bind(address, port, false), EADDRINUSE) << address;
  }
  for (const char* address : {"0.0.0.0", "127.0.0.1"}) {
    Socket server;
    ASSERT_EQ(server.bind(address, port, true), 0) << address;
    EXPECT_EQ(::listen(server.fd, 4), 0) << address;
  }
  const std::uint16_t kept = held_port(false);
  Socket server;
  EXPECT_EQ(server.bind("0.0.0.0", kept, true), EADDRINUSE) << "an unshared hold lets nobody bind";
}

}  // namespace
}  // namespace qb::testing
