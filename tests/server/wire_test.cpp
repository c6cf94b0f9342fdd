// Requests written byte for byte: how a body is framed, Host headers and the target's forms, and
// refused WebSocket handshakes, on a raw loopback connection.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include <fmt/format.h>

#include "support.hpp"

namespace qb::server::testing {
namespace {

// Writes `bytes` on a new connection and reads until the server closes it (bounded).
struct Exchange {
  std::string answer;
  bool closed = false;
  std::vector<std::string> status_lines() const {
    std::vector<std::string> out;
    for (std::size_t at = answer.find("HTTP/1.1 "); at != std::string::npos; at = answer.find("HTTP/1.1 ", at + 1))
      out.push_back(answer.substr(at, answer.find("\r\n", at) - at));
    return out;
  }
};

// With `half_close` the client ends its side once the bytes are sent, as one cut short does.
Exchange talk(std::uint16_t port, const std::string& bytes, bool half_close = false) {
  Exchange ex;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  if (half_close) ::shutdown(fd, SHUT_WR);
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0) break;  // a connection the server keeps open
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ex.closed = true;
      break;
    }
    ex.answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ex;
}

TEST(Wire, BodyFramingAndHostHeaders) {
  Harness h;
  std::uint16_t port = h.start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string smuggled = "GET /api/pause HTTP/1.1\r\n" + host + "\r\n";
  const std::string chunk = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", smuggled.size(), smuggled);
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> answers;
    bool pauses = false;  // the request acted
    bool half_close = false;
  } cases[] = {
      {"identity coding",
       "GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\n\r\n" + smuggled,
       {"HTTP/1.1 400 Bad Request"}},
      {"gzip coding",
       "GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n" + smuggled,
       {"HTTP/1.1 400 Bad Request"}},
      {"chunked not last",
       "GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, identity\r\n\r\n" + smuggled,
       {"HTTP/1.1 400 Bad Request"}},
      {"two codings, chunked last",
       "GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk,
       {"HTTP/1.1 400 Bad Request"}},
      {"chunked with a length",
       "GET /api/status HTTP/1.1\r\n" + host + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk,
       {"HTTP/1.1 400 Bad Request"}},
      {"empty coding",
       "GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: \r\n\r\n" + smuggled,
       {"HTTP/1.1 400 Bad Request"}},
      {"coding in HTTP/1.0",
       "GET /api/status HTTP/1.0\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" + chunk,
       {"HTTP/1.1 400 Bad Request"}},
      // A body is read whole and never run as a request of its own.
      {"chunked body",
       "GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: CHUNKED\r\nConnection: close\r\n\r\n" + chunk,
       {"HTTP/1.1 200 OK"}},
      {"a length",
       "GET /api/status HTTP/1.1\r\n" + host +
           "Connection: close\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
       {"HTTP/1.1 200 OK"}},
      {"a body, then a request on the same connection",
       "POST /api/resume HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello" + "GET /api/status HTTP/1.1\r\n" +
           host + "Connection: close\r\n\r\n",
       {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}},
      // A POST acts once its body is whole and well framed, and only then.
      {"POST with a whole chunked body",
       "POST /api/pause HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       {"HTTP/1.1 200 OK"},
       true},
      {"POST with a broken chunk",
       "POST /api/pause HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"POST with a chunk longer than it says",
       "POST /api/pause HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n2\r\nabcdef\r\n0\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"POST cut short in its chunked body",
       "POST /api/pause HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n10\r\nabc",
       {},
       false,
       true},
      {"POST cut short in its length",
       "POST /api/pause HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\nabc",
       {},
       false,
       true},
      {"POST with a body past the limit",
       "POST /api/pause HTTP/1.1\r\n" + host + "Content-Length: 1000000\r\n\r\n",
       {"HTTP/1.1 413 Payload Too Large"}},
      {"two Host headers",
       "GET /api/status HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"two Host headers, same value",
       "GET /api/status HTTP/1.1\r\n" + host + host + "\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"no Host", "GET /api/status HTTP/1.1\r\n\r\n", {"HTTP/1.1 400 Bad Request"}},
      {"no Host in HTTP/1.0", "GET /api/status HTTP/1.0\r\n\r\n", {"HTTP/1.1 403 Forbidden"}},
      // The absolute form is served as its path, its authority taking the Host's place.
      {"absolute form",
       fmt::format("GET http://127.0.0.1:{}/api/status HTTP/1.1\r\n{}Connection: close\r\n\r\n", port, host),
       {"HTTP/1.1 200 OK"}},
      {"absolute form naming this server, another Host",
       fmt::format("GET HTTP://127.0.0.1:{}/api/status HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n",
                   port),
       {"HTTP/1.1 200 OK"}},
      {"absolute form naming another server",
       fmt::format("GET http://evil.example:{}/api/status HTTP/1.1\r\n{}Connection: close\r\n\r\n", port, host),
       {"HTTP/1.1 403 Forbidden"}},
      {"absolute form without a path",
       fmt::format("GET http://127.0.0.1:{} HTTP/1.1\r\n{}Connection: close\r\n\r\n", port, host),
       {"HTTP/1.1 404 Not Found"}},
      {"favicon", "GET /favicon.ico HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", {"HTTP/1.1 204 No Content"}},
      // The key must be a base64-encoded 16-byte nonce.
      {"WebSocket key of 8 bytes",
       "GET /ws HTTP/1.1\r\n" + host +
           "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
           "AAAAAAAAAAA=\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"WebSocket key that is no base64",
       "GET /ws HTTP/1.1\r\n" + host +
           "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
           "dGhlIHNhbXBsZSBub25jZ*==\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"WebSocket key of 17 bytes' worth",
       "GET /ws HTTP/1.1\r\n" + host +
           "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
           "dGhlIHNhbXBsZSBub25jZR==\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"WebSocket without a key",
       "GET /ws HTTP/1.1\r\n" + host + "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      // A folded field line (obs-fold) is read with the fold as one space, as RFC 9112 asks.
      {"a folded Connection line",
       "GET /api/status HTTP/1.1\r\n" + host + "Connection: keep-alive,\r\n close\r\n\r\n",
       {"HTTP/1.1 200 OK"}},
      {"a folded Origin",
       fmt::format("POST /api/pause HTTP/1.1\r\n{}Origin: http://127.0.0.1:{}\r\n .evil.example\r\nConnection: "
                   "close\r\n\r\n",
                   host, port),
       {"HTTP/1.1 403 Forbidden"}},
      {"a blank before the first field line",
       "GET /api/status HTTP/1.1\r\n " + host + "Connection: close\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      // Without a body, pipelined requests are each answered.
      {"pipelined",
       "GET /api/status HTTP/1.1\r\n" + host + "\r\nGET /api/status HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}},
  };
  for (const auto& c : cases) {
    Exchange ex = talk(port, c.bytes, c.half_close);
    EXPECT_EQ(ex.status_lines(), c.answers) << c.name << "\n" << ex.answer.substr(0, 500);
    EXPECT_TRUE(ex.closed) << c.name;
    EXPECT_EQ(h.plays->paused(), c.pauses) << c.name;
    if (h.plays->paused()) {
      EXPECT_EQ(get(port, "/api/resume").status, 200u);
    }
  }
  // A good key is a handshake.
  WsClient page(port);
  EXPECT_TRUE(page.ok());
}

TEST(Wire, RefusedWebSocketVersionNamesTheOneServed) {
  Harness h;
  std::uint16_t port = h.start();
  for (const char* path : {"/ws", "/widget/ws"}) {
    Exchange ex = talk(port, std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(ex.status_lines(), std::vector<std::string>{"HTTP/1.1 426 Upgrade Required"}) << path << ex.answer;
    std::string lower = ex.answer;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find("\r\nsec-websocket-version: 13\r\n"), std::string::npos) << path << ex.answer;
  }
}

// A client that asks before sending its body is told to go on at once (curl waits a second
// otherwise); an HTTP/1.0 client is never sent a 1xx, and a body too large is refused unasked.
TEST(Wire, ExpectContinueIsAnsweredBeforeTheBody) {
  Harness h;
  std::uint16_t port = h.start();
  struct Case {
    const char* version;
    std::size_t length;
    std::vector<std::string> before_body;  // status lines the client sees before it sends the body
  };
  const Case cases[] = {
      {"1.1", 5, {"HTTP/1.1 100 Continue"}},
      {"1.0", 5, {}},
      {"1.1", 1u << 20, {"HTTP/1.1 413 Payload Too Large"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("HTTP/{} with {} bytes", c.version, c.length));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string head = fmt::format(
        "POST /api/play/c1 HTTP/{}\r\nHost: 127.0.0.1:{}\r\nExpect: 100-continue\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n",
        c.version, port, c.length);
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    // What comes before the body is sent: waited for until the expected lines are in, or for a
    // moment when none are expected.
    Exchange before;
    char buf[4096];
    while (before.status_lines().size() < c.before_body.size() || before.answer.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, c.before_body.empty() ? 200 : 20'000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      before.answer.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(before.status_lines(), c.before_body) << before.answer;
    ::close(fd);
  }
}

}  // namespace
}  // namespace qb::server::testing
