// Connection limits: idle and slow connections are closed after their limits, connections above
// the cap are closed at once, and a listener short of descriptors backs off instead of spinning.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "support.hpp"

namespace qb::server::testing {
namespace {

// Raises (or lowers) the soft descriptor limit for one test and puts it back.
class FdLimit {
 public:
  FdLimit() { getrlimit(RLIMIT_NOFILE, &saved_); }
  ~FdLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  rlim_t hard() const { return saved_.rlim_max; }
  bool set(rlim_t soft) {
    rlimit r = saved_;
    r.rlim_cur = soft;
    return setrlimit(RLIMIT_NOFILE, &r) == 0;
  }

 private:
  rlimit saved_{};
};

// A blocking loopback connection that sends nothing; -1 when it failed. Only async-signal-safe
// calls: a forked child uses it too.
int connect_raw(std::uint16_t port, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_text(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
}

// How many of `fds` the server has closed (end of stream or reset), without blocking.
std::size_t closed_count(const std::vector<int>& fds) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN | POLLRDHUP, 0});
  ::poll(p.data(), p.size(), 0);
  return std::count_if(p.begin(), p.end(), [](const pollfd& x) { return x.revents != 0; });
}

bool closed(int fd) { return closed_count({fd}) == 1; }

// How many of `fds` the server has ended (whatever it sent before), without blocking.
std::size_t hung_up_count(const std::vector<int>& fds) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLRDHUP, 0});
  ::poll(p.data(), p.size(), 0);
  return std::count_if(p.begin(), p.end(), [](const pollfd& x) { return (x.revents & (POLLRDHUP | POLLHUP)) != 0; });
}

void close_all(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// A connection the server closes before answering makes the client's write fail.
bool answers(std::uint16_t port) {
  try {
    return get(port, "/api/status").status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> read_play(WsClient& page) {
  while (auto m = page.read())
    if (m->rfind(R"({"type":"play")", 0) == 0) return m;
  return std::nullopt;
}

TEST(Limits, IdleAndSlowConnectionsCloseAfterTheirLimitsWhileAPageStaysServed) {
  constexpr std::size_t kIdle = 2000;
  // Both ends of every connection live in this process.
  constexpr rlim_t kNeed = 2 * kIdle + 256;
  FdLimit limit;
  if (limit.hard() < kNeed) GTEST_SKIP() << "needs " << kNeed << " descriptors; the hard limit is " << limit.hard();
  ASSERT_TRUE(limit.set(std::max<rlim_t>(kNeed, std::min<rlim_t>(limit.hard(), 8192))));

  rt::ManualClock clock;
  ServerOptions options;
  options.connections.clock = &clock;
  options.connections.timers = &clock;
  options.connections.read = std::chrono::seconds(5);
  options.connections.idle = std::chrono::seconds(30);
  options.connections.max_connections = 4096;
  Harness h(Harness::default_config(), options);
  h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, false}};
  std::uint16_t port = h.start();

  std::vector<int> fresh;  // connected, never sent a byte
  for (std::size_t i = 0; i < kIdle; ++i) {
    fresh.push_back(connect_raw(port));
    ASSERT_GE(fresh.back(), 0) << i;
  }
  int slow = connect_raw(port);  // stops in the middle of its headers
  send_text(slow, "GET /api/status HTTP/1.1\r\nHo");
  fresh.push_back(slow);
  // Answered once, then kept alive and silent.
  boost::asio::io_context io;
  boost::beast::tcp_stream kept(io);
  kept.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  {
    namespace http = boost::beast::http;
    http::request<http::empty_body> req{http::verb::get, "/api/status", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(kept, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(kept, buffer, res);
    ASSERT_EQ(res.result_int(), 200u);
    ASSERT_TRUE(res.keep_alive());
  }
  int kept_fd = kept.socket().native_handle();

  // A new overlay page connects, gets its frames and a play, with all of them open.
  WsClient page(port);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.read());  // tipUrl
  ASSERT_EQ(get(port, "/api/play/c1").body, R"({"outcome":"played"})");
  ASSERT_TRUE(read_play(page));
  EXPECT_EQ(closed_count(fresh), 0u);
  EXPECT_FALSE(closed(kept_fd));

  // Every connection waits under its limit before time moves.
  ASSERT_TRUE(h.services->wait_for([&] { return clock.pending() >= fresh.size() + 1; }, 30s));
  clock.advance(std::chrono::seconds(5) - std::chrono::milliseconds(1));
  EXPECT_EQ(closed_count(fresh), 0u);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(h.services->wait_for([&] { return closed_count(fresh) == fresh.size(); }, 30s))
      << closed_count(fresh) << " of " << fresh.size() << " closed";
  EXPECT_FALSE(closed(kept_fd));  // under the longer keep-alive limit
  clock.advance(std::chrono::seconds(25));
  // Time goes on moving: the server arms the keep-alive limit just after its answer is out, which
  // a loaded machine may delay past the client's reading of it.
  EXPECT_TRUE(h.services->wait_for([&] {
    if (closed(kept_fd)) return true;
    clock.advance(std::chrono::seconds(1));
    return false;
  }));

  // The page was never an HTTP connection under those limits.
  ASSERT_EQ(get(port, "/api/play/c1").body, R"({"outcome":"played"})");
  EXPECT_TRUE(read_play(page));
  close_all(fresh);
}

TEST(Limits, AClientThatStopsReadingIsCutOffAfterTheWriteLimit) {
  rt::ManualClock clock;
  ServerOptions options;
  options.connections.clock = &clock;
  options.connections.timers = &clock;
  Harness h(Harness::default_config(), options);
  constexpr std::uintmax_t kSize = 64u << 20;  // sparse: far more than the socket buffers hold
  { std::ofstream(h.services->media / "long.webm"); }
  std::filesystem::resize_file(h.services->media / "long.webm", kSize);
  std::uint16_t port = h.start();

  int fd = connect_raw(port, 4096);
  ASSERT_GE(fd, 0);
  send_text(fd, "GET /media/long.webm HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    head.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;

  // The client reads no more. Each chunk written gets its own limit, so time moves until the
  // server, stuck on a full socket, gives the connection up with a reset.
  EXPECT_TRUE(h.services->wait_for([&] {
    clock.advance(std::chrono::seconds(30));
    pollfd p{fd, 0, 0};
    ::poll(&p, 1, 0);
    return (p.revents & (POLLERR | POLLHUP)) != 0;
  }));
  std::uintmax_t got = head.size();
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got += static_cast<std::uintmax_t>(n);
  EXPECT_LT(got, kSize);
  ::close(fd);
}

TEST(Limits, AtTheCapTheLongestIdleConnectionMakesRoomAndPagesKeepWorking) {
  log::Capture logs;
  ServerOptions options;
  options.connections.max_connections = 4;
  Harness h(Harness::default_config(), options);
  h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, false}};
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> held{0};
  h.plays->on_play = [&] {
    ++held;
    std::unique_lock l(mu);
    cv.wait(l, [&] { return release; });
  };
  std::uint16_t port = h.start();

  WsClient a(port), b(port);  // pages are no HTTP connections: never made to give way
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(a.read() && b.read());
  int oldest = connect_raw(port);
  ASSERT_GE(oldest, 0);
  // Answered once and then silent: idle since after `oldest`.
  int kept_alive = connect_raw(port);
  send_text(kept_alive, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  char buf[512];
  ASSERT_GT(::recv(kept_alive, buf, sizeof buf, 0), 0);
  int newcomer = connect_raw(port);
  ASSERT_TRUE(h.services->wait_for([&] { return closed(oldest); }));
  EXPECT_FALSE(closed(kept_alive));
  EXPECT_FALSE(closed(newcomer));

  // Both HTTP places busy with a request: a newcomer finds nobody to replace and is closed.
  send_text(newcomer, "GET /api/play/c1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  send_text(kept_alive, "GET /api/play/c1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  ASSERT_TRUE(h.services->wait_for([&] { return held == 2; }));
  int refused = connect_raw(port);
  ASSERT_TRUE(h.services->wait_for([&] { return closed(refused); }));
  EXPECT_FALSE(closed(newcomer) || closed(kept_alive));
  EXPECT_EQ(logs.count(log::Level::warn, "4 connections open: closing new ones"), 1u);
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();

  EXPECT_TRUE(read_play(a));
  EXPECT_TRUE(read_play(b));
  ::close(oldest);
  ::close(kept_alive);
  ::close(newcomer);
  ::close(refused);
  EXPECT_TRUE(h.services->wait_for([&] { return answers(port); }));
}

// `count` loopback clients with a small receive buffer that each ask for `target` and read
// nothing; the test closes them.
std::vector<int> ask_without_reading(std::uint16_t port, const std::string& target, std::size_t count) {
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<int> readers;
  for (std::size_t i = 0; i < count; ++i) {
    int fd = connect_raw(port, 4096);
    EXPECT_GE(fd, 0) << i;
    if (fd < 0) break;
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    readers.push_back(fd);
  }
  return readers;
}

// A new overlay page connects and gets its stage, and the API answers.
void expect_a_new_page_and_the_api(std::uint16_t port) {
  WsClient page(port);
  ASSERT_TRUE(page.ok()) << page.refused_status << " " << page.refused_body;
  ASSERT_TRUE(page.read());  // the tip link
  page.send(R"({"type":"hello"})");
  auto stage = page.read();
  ASSERT_TRUE(stage);
  EXPECT_NE(stage->find(R"("type":"stage")"), std::string::npos) << *stage;
  EXPECT_EQ(get(port, "/api/status").status, 200u);
}

// Raises the descriptor limit for `readers` clients and the server's side of them; why the
// test is skipped when the hard limit is too low.
std::optional<std::string> raise_for_readers(FdLimit& limit, std::size_t readers) {
  const rlim_t need = 2 * readers + 256;
  if (limit.hard() < need) return fmt::format("needs {} descriptors; the hard limit is {}", need, limit.hard());
  if (!limit.set(std::max<rlim_t>(need, std::min<rlim_t>(limit.hard(), 8192)))) return "setrlimit failed";
  return std::nullopt;
}

// A library of `count` cards, about 160 bytes each in the card list.
std::vector<LibraryCard> large_library(int count) {
  std::vector<LibraryCard> cards;
  for (int i = 0; i < count; ++i) {
    LibraryCard card;
    card.id = fmt::format("3f2b7c1e-5d4a-4c8e-9b6f-{:012}", i);
    card.name = fmt::format("Air horn {}", i);
    card.emoji = "📯";
    card.color = "yellow";
    card.tags = {"memes", "loud"};
    card.has_sound = true;
    cards.push_back(std::move(card));
  }
  return cards;
}

// More clients asking for a media file without reading it than the connection cap holds: beyond
// the transfers and a short queue each is answered 503 at once and its connection goes, so a new
// overlay page connects and gets its stage, and the API answers, while they all stay.
TEST(Limits, MediaRequestsThatDoNotReadLeaveRoomForPagesAndTheApi) {
  const ConnectionLimits limits;
  const std::size_t readers_count = limits.max_connections + 76;
  FdLimit limit;
  if (auto skip = raise_for_readers(limit, readers_count)) GTEST_SKIP() << *skip;

  Harness h;
  { std::ofstream(h.services->media / "a.wav"); }
  std::filesystem::resize_file(h.services->media / "a.wav", 5'700'000);  // sparse
  std::uint16_t port = h.start();
  std::vector<int> readers = ask_without_reading(port, "/media/a.wav", readers_count);
  // Every reader has file bytes, its refusal or its close, but those waiting in the queue.
  EXPECT_TRUE(h.services->wait_for(
      [&] { return closed_count(readers) + limits.media.per_peer_waiting >= readers.size(); }, 60s))
      << closed_count(readers) << " of " << readers.size() << " answered";
  expect_a_new_page_and_the_api(port);
  close_all(readers);
}

// The same with the card list of a large library (7 MB): one list is made for them all, the
// answers beyond a few places and their queue are 503 and their connections go at once, and a
// new overlay page and the API are answered while the rest stay.
TEST(Limits, CardListRequestsThatDoNotReadLeaveRoomForPagesAndTheApi) {
  ServerOptions options;
  options.connections.write = std::chrono::hours(1);  // only the refusals end connections here
  options.connections.stall = std::chrono::hours(1);
  const ConnectionLimits& limits = options.connections;
  constexpr std::size_t kReaders = 900;
  FdLimit limit;
  if (auto skip = raise_for_readers(limit, kReaders)) GTEST_SKIP() << *skip;

  Harness h(Harness::default_config(), options);
  h.services->cards = large_library(60'000);
  h.services->version = 7;
  std::atomic<int> copies{0};
  h.services->on_library = [&] { ++copies; };
  std::uint16_t port = h.start();
  std::vector<int> readers = ask_without_reading(port, "/api/items", kReaders);
  const std::size_t held = limits.bodies.per_peer + limits.bodies.per_peer_waiting;
  EXPECT_TRUE(h.services->wait_for([&] { return hung_up_count(readers) + held >= readers.size(); }, 60s))
      << hung_up_count(readers) << " of " << readers.size() << " closed";
  EXPECT_EQ(copies.load(), 1);
  expect_a_new_page_and_the_api(port);
  close_all(readers);
}

// Many clients that read at once (a deck with many keys loading) all ask for the card list of a
// large library together: each gets the whole list, none is refused.
TEST(Limits, ClientsThatReadPromptlyAllGetALargeCardList) {
  constexpr std::size_t kReaders = 100;
  Harness h;
  h.services->cards = large_library(60'000);
  h.services->version = 7;
  std::uint16_t port = h.start();
  const std::size_t list_size = get(port, "/api/items").body.size();
  ASSERT_GT(list_size, ConnectionLimits{}.large_body);

  const std::string request =
      "GET /api/items HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  std::vector<int> fds;
  for (std::size_t i = 0; i < kReaders; ++i) {
    fds.push_back(connect_raw(port));
    ASSERT_GE(fds.back(), 0);
  }
  const auto started = std::chrono::steady_clock::now();
  for (int fd : fds) send_text(fd, request);
  // Read every answer as it comes, until each connection has ended.
  std::vector<std::string> answers(kReaders);
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  std::size_t open = kReaders;
  std::vector<char> buf(256 * 1024);
  while (open > 0) {
    ASSERT_GT(::poll(p.data(), p.size(), 60'000), 0) << open << " answers stalled";
    for (std::size_t i = 0; i < kReaders; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(p[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) answers[i].append(buf.data(), static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        p[i].fd = -1;
        --open;
      }
    }
  }
  const auto took = std::chrono::steady_clock::now() - started;
  std::size_t whole = 0;
  for (const auto& a : answers) {
    const auto head_end = a.find("\r\n\r\n");
    if (a.rfind("HTTP/1.1 200", 0) == 0 && head_end != std::string::npos && a.size() - head_end - 4 == list_size)
      ++whole;
    else ADD_FAILURE() << a.substr(0, a.find("\r\n"));
  }
  EXPECT_EQ(whole, kReaders);
  fmt::print("{} readers got the {}-byte card list whole in {:.2f} s\n", whole, list_size,
             std::chrono::duration<double>(took).count());
  close_all(fds);
}

TEST(Limits, AcceptBacksOffWhileDescriptorsRunOut) {
  constexpr int kAttempts = 300;
  constexpr rlim_t kServerLimit = 256;
  // The clients run in a child forked before any thread of this test starts, so they are not
  // bound by the server's descriptor limit.
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    ::close(ready[0]);
    std::uint16_t port = 0;
    if (::read(go[0], &port, sizeof port) != sizeof port) ::_exit(1);
    for (int i = 0; i < kAttempts; ++i) (void)connect_raw(port);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(go[0], &c, 1);  // until the parent closes its end; exiting closes every connection
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(ready[1]);

  log::Capture logs;
  FdLimit limit;
  rt::ManualClock clock;  // also times the back-off: it moves only when the test moves it
  ServerOptions options;
  options.connections.clock = &clock;
  options.connections.timers = &clock;
  Harness h(Harness::default_config(), options);
  std::uint16_t port = h.start();
  ASSERT_TRUE(limit.set(kServerLimit));
  ASSERT_EQ(::write(go[1], &port, sizeof port), ssize_t(sizeof port));
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_TRUE(h.services->wait_for([&] { return logs.contains(log::Level::warn, "accepting connections failed: "); }));

  // Between two failed accepts the listener waits on a timer, twice as long each time up to a
  // second; until the clock moves it tries nothing. The connections it took before the
  // descriptors ran out wait under their 30 s read limit, far beyond these.
  auto backoffs = [&] {
    std::vector<rt::Duration> short_ones;
    for (auto d : clock.pending_delays())
      if (d <= std::chrono::seconds(1)) short_ones.push_back(d);
    return short_ones;
  };
  rt::Duration expected = std::chrono::milliseconds(10);
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(h.services->wait_for([&] { return !backoffs().empty(); })) << "back-off " << i;
    EXPECT_EQ(backoffs(), std::vector<rt::Duration>{expected}) << "back-off " << i;
    clock.advance(expected);
    expected = std::min<rt::Duration>(expected * 2, std::chrono::seconds(1));
  }
  // Nothing freed a descriptor meanwhile: one failure all along, logged once.
  EXPECT_EQ(logs.count(log::Level::warn, "accepting connections failed: "), 1u);

  // The clients go; the listener takes the connections still queued and serves again.
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  EXPECT_TRUE(h.services->wait_for(
      [&] {
        clock.advance(std::chrono::seconds(1));
        return answers(port);
      },
      30s));
  EXPECT_TRUE(logs.contains(log::Level::info, "accepting connections again"));
}

}  // namespace
}  // namespace qb::server::testing
