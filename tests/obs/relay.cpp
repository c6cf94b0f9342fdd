#include "obs/relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace qb::obs::testing {

namespace {
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int listen_on(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies what one side sends to the other until either ends.
void splice(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::send(fds[1 - i].fd, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
        if (w <= 0) return;
        off += w;
      }
    }
  }
}
}  // namespace

Relay::Relay(std::uint16_t target) : target_(target) {
  listener_ = listen_on(0);
  if (listener_ < 0) return;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  threads_.emplace_back([this, fd = listener_] { accept_loop(fd); });
}

Relay::~Relay() {
  close();
  for (auto& t : threads_) t.join();
}

void Relay::close() {
  std::lock_guard g(mu_);
  if (listener_ >= 0) {
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accept; the loop closes it
    listener_ = -1;
  }
  for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  open_fds_.clear();
}

bool Relay::open() {
  std::lock_guard g(mu_);
  if (listener_ >= 0) return true;
  listener_ = listen_on(port_);
  if (listener_ < 0) return false;
  threads_.emplace_back([this, fd = listener_] { accept_loop(fd); });
  return true;
}

void Relay::accept_loop(int listener) {
  for (;;) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) break;
    std::lock_guard g(mu_);
    if (listener_ != listener) {
      ::close(client);
      break;
    }
    open_fds_.push_back(client);
    threads_.emplace_back([this, client] { pump(client); });
  }
  ::close(listener);
}

void Relay::pump(int client) {
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(target_);
  if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    {
      std::lock_guard g(mu_);
      open_fds_.push_back(server);
    }
    splice(client, server);
  }
  std::lock_guard g(mu_);
  for (int fd : {client, server}) {
    if (fd < 0) continue;
    std::erase(open_fds_, fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

}  // namespace qb::obs::testing
