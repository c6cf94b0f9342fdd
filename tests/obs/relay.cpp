#include "obs/relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "testing/time_scale.hpp"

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

bool send_all(int fd, const char* data, std::size_t n) {
  for (std::size_t off = 0; off < n;) {
    ssize_t w = ::send(fd, data + off, n - off, MSG_NOSIGNAL);
    if (w <= 0) return false;
    off += static_cast<std::size_t>(w);
  }
  return true;
}

// Where the server's side of a WebSocket connection stands between frames: past the
// handshake's answer, with no frame begun.
class FrameCursor {
 public:
  bool upgraded() const { return upgraded_; }
  // Whether a close frame has been taken whole.
  bool closed() const { return closed_; }
  bool between_frames() const { return upgraded_ && head_.empty() && left_ == 0; }
  // Takes up to `n` bytes and stops at the first point between frames; how many it took.
  std::size_t take(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if (!upgraded_) {
        tail_ = (tail_ << 8) | p[i++];
        if ((tail_ & 0xFFFFFFFFu) == 0x0D0A0D0Au) {
          upgraded_ = true;
          return i;
        }
        continue;
      }
      if (left_ > 0) {
        const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - i));
        i += run;
        left_ -= run;
        if (left_ == 0) {
          closed_ = closed_ || opcode_ == 8;
          return i;
        }
        continue;
      }
      head_.push_back(p[i++]);
      if (head_.size() < 2) continue;
      const unsigned len7 = head_[1] & 0x7Fu;
      const std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head_[1] & 0x80u) ? 4 : 0);
      if (head_.size() < need) continue;
      std::uint64_t len = len7;
      if (len7 >= 126) {
        len = 0;
        for (std::size_t k = 2; k < (len7 == 126 ? 4u : 10u); ++k) len = (len << 8) | head_[k];
      }
      opcode_ = head_[0] & 0x0Fu;
      head_.clear();
      left_ = len;
      if (left_ == 0) {
        closed_ = closed_ || opcode_ == 8;
        return i;
      }
    }
    return i;
  }

 private:
  bool upgraded_ = false;
  std::uint64_t tail_ = 0;
  std::vector<unsigned char> head_;
  std::uint64_t left_ = 0;
  unsigned opcode_ = 0;
  bool closed_ = false;
};
}  // namespace

struct Relay::Link {
  int client = -1;
  int server = -1;
  int wake = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> stopping{false};
  ~Link() {
    for (int fd : {client, server, wake})
      if (fd >= 0) ::close(fd);
  }
  void cut() {
    for (int fd : {client, server})
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  void ask_stop() {
    stopping = true;
    std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }
};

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
  for (const auto& link : links_) link->cut();
  links_.clear();
}

void Relay::stop_server() {
  std::lock_guard g(mu_);
  if (listener_ >= 0) {
    ::shutdown(listener_, SHUT_RDWR);
    listener_ = -1;
  }
  for (const auto& link : links_) link->ask_stop();
  links_.clear();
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
    auto link = std::make_shared<Link>();
    link->client = client;
    links_.push_back(link);
    threads_.emplace_back([this, link] { pump(link); });
  }
  ::close(listener);
}

// Copies what one side sends to the other until either ends or the server is stopped; the
// server's stop waits for the frame it is in the middle of.
void Relay::pump(const std::shared_ptr<Link>& link) {
  // Gone from the list once it ends, its sockets closed with it.
  struct Forget {
    Relay* relay;
    const std::shared_ptr<Link>& link;
    ~Forget() {
      std::lock_guard g(relay->mu_);
      std::erase(relay->links_, link);
    }
  } forget{this, link};
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(target_);
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (server >= 0) ::close(server);
    link->cut();
    return;
  }
  {
    std::lock_guard g(mu_);
    link->server = server;
    if (std::find(links_.begin(), links_.end(), link) == links_.end()) link->cut();  // cut meanwhile
  }
  unsigned char buf[16384];
  static const char kClose[] = "\x88\x12\x03\xE9Server stopping.";
  FrameCursor cursor, client_cursor;  // the server's frames, the client's
  pollfd fds[3] = {{link->client, POLLIN, 0}, {server, POLLIN, 0}, {link->wake, POLLIN, 0}};
  // As a WebSocket server closes: its close frame, the client's answer awaited (bounded), then
  // the end of the stream, so the client reads the close rather than a broken connection.
  auto stop_here = [&] {
    ::shutdown(server, SHUT_RDWR);
    if (cursor.between_frames() && send_all(link->client, kClose, sizeof kClose - 1)) {
      // A loaded machine's client may take a while to answer; cutting first would reset the
      // connection, and the client could read that instead of the close it was sent.
      pollfd answer{link->client, POLLIN, 0};
      const int patience = static_cast<int>(qb::testing::scaled(std::chrono::seconds(2)).count());
      bool ended = false;
      for (ssize_t n; !ended && ::poll(&answer, 1, patience) > 0 && (n = ::read(link->client, buf, sizeof buf)) > 0;) {
        for (std::size_t off = 0; off < static_cast<std::size_t>(n);)
          off += client_cursor.take(buf + off, static_cast<std::size_t>(n) - off);
        if (client_cursor.closed()) {
          ::shutdown(link->client, SHUT_WR);
          ended = true;
        }
      }
      while (ended && ::poll(&answer, 1, patience) > 0 && ::read(link->client, buf, sizeof buf) > 0) {
      }
    }
    link->cut();
  };
  for (;;) {
    if (link->stopping && (cursor.between_frames() || !cursor.upgraded())) return stop_here();
    if (::poll(fds, 3, -1) < 0) return link->cut();
    if (fds[2].revents & POLLIN) {
      std::uint64_t n;
      (void)!::read(link->wake, &n, sizeof n);
      fds[2].events = 0;
      continue;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(link->client, buf, sizeof buf);
      if (n <= 0) return link->cut();
      for (std::size_t off = 0; off < static_cast<std::size_t>(n);)
        off += client_cursor.take(buf + off, static_cast<std::size_t>(n) - off);
      if (!link->stopping && !send_all(server, reinterpret_cast<char*>(buf), static_cast<std::size_t>(n)))
        return link->cut();
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(server, buf, sizeof buf);
      if (n <= 0) return link->cut();
      for (std::size_t off = 0; off < static_cast<std::size_t>(n);) {
        const std::size_t run = cursor.take(buf + off, static_cast<std::size_t>(n) - off);
        if (!send_all(link->client, reinterpret_cast<char*>(buf + off), run)) return link->cut();
        off += run;
        if (link->stopping && cursor.between_frames()) return stop_here();
      }
    }
  }
}

}  // namespace qb::obs::testing
