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

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <thread>

#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "server/descriptors.hpp"
#include "support.hpp"
#include "testing/temp.hpp"
#include "testing/time_scale.hpp"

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

// A blocking loopback connection that sends nothing; -1 when it failed.
int connect_raw(std::uint16_t port, int receive_buffer = 0) { return connect_held(port, receive_buffer); }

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
  ServerOptions options = options_on(clock);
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
  ServerOptions options = options_on(clock);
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
  rt::ManualClock clock;  // idle times move only when the test moves them
  ServerOptions options = options_on(clock);
  options.connections.max_connections = 4;
  options.connections.grown_connections = 0;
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
  clock.advance(options.connections.evict_idle);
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
  EXPECT_EQ(logs.count(log::Level::warn, "4 connections open: the longest silent gives way to each new one"), 1u);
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
  EXPECT_EQ(logs.count(log::Level::info, "connections below the cap again"), 0u) << "not while the cap was just met";
  clock.advance(std::chrono::seconds(10));
  EXPECT_TRUE(answers(port));
  // The episode's count is told once, as the first newcomer finds room a while after the cap.
  EXPECT_TRUE(h.services->wait_for([&] {
    return logs.count(log::Level::info,
                      "connections below the cap again: 1 gave way to newcomers, 1 newcomers closed") == 1u;
  }));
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
  EXPECT_TRUE(h.services->wait_for([&] { return closed_count(readers) + limits.media.waiting >= readers.size(); }, 60s))
      << closed_count(readers) << " of " << readers.size() << " answered";
  expect_a_new_page_and_the_api(port);
  close_all(readers);
}

// The card list of a large library (7 MB) is one shared answer: clients that ask for it and
// read nothing hold only their own connections, never a place another client needs. One list
// is made for them all, each has its first bytes, and a new overlay page and the API are
// answered while they all stay.
TEST(Limits, CardListRequestsThatDoNotReadLeaveRoomForPagesAndTheApi) {
  ServerOptions options;
  options.connections.write = std::chrono::hours(1);  // nothing ends by time here
  options.connections.stall = std::chrono::hours(1);
  constexpr std::size_t kReaders = 800;
  FdLimit limit;
  if (auto skip = raise_for_readers(limit, kReaders)) GTEST_SKIP() << *skip;

  Harness h(Harness::default_config(), options);
  h.services->cards = large_library(60'000);
  h.services->version = 7;
  std::atomic<int> copies{0};
  h.services->on_library = [&] { ++copies; };
  std::uint16_t port = h.start();
  std::vector<int> readers = ask_without_reading(port, "/api/items", kReaders);
  EXPECT_TRUE(h.services->wait_for([&] { return closed_count(readers) == readers.size(); }, 60s))
      << closed_count(readers) << " of " << readers.size() << " answered";
  EXPECT_EQ(hung_up_count(readers), 0u);
  EXPECT_EQ(copies.load(), 1);
  expect_a_new_page_and_the_api(port);
  close_all(readers);
}

// Sends `request` on every connection and reads every answer as it comes, until each connection
// has ended; an answer left unfinished within the limit fails the test.
std::vector<std::string> read_every_answer(const std::vector<int>& fds, const std::string& request) {
  for (int fd : fds) send_text(fd, request);
  std::vector<std::string> answers(fds.size());
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  std::size_t open = fds.size();
  std::vector<char> buf(256 * 1024);
  const auto limit = static_cast<int>(qb::testing::scaled(60s).count());
  while (open > 0) {
    if (::poll(p.data(), p.size(), limit) <= 0) {
      ADD_FAILURE() << open << " answers stalled";
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(p[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) answers[i].append(buf.data(), static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        p[i].fd = -1;
        --open;
      }
    }
  }
  return answers;
}

// The status line of `answer` when it is a 200 with a body of `size` bytes, else what it was.
std::string whole_or_status(const std::string& answer, std::size_t size) {
  const auto head_end = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.1 200", 0) == 0 && head_end != std::string::npos && answer.size() - head_end - 4 == size)
    return "whole";
  return answer.substr(0, answer.find("\r\n"));
}

// Many clients that read at once (a deck with many keys loading, a page of previews) ask for one
// large answer together: each gets it whole, none is refused. A file answer takes a place only
// when its client's socket is really full, not after a fixed amount written.
TEST(Limits, ClientsThatReadPromptlyAllGetALargeAnswer) {
  const struct {
    const char* target;
    std::size_t readers;
  } cases[] = {{"/api/items", 100}, {"/media/big.bin", 200}};
  FdLimit limit;
  if (auto skip = raise_for_readers(limit, 200)) GTEST_SKIP() << *skip;
  Harness h;
  h.services->cards = large_library(60'000);
  h.services->version = 7;
  qb::testing::write_file(h.services->media / "big.bin", std::string(1'000'000, 'b'));
  std::uint16_t port = h.start();
  for (const auto& c : cases) {
    const std::size_t size = get(port, c.target).body.size();
    ASSERT_GT(size, ConnectionLimits{}.large_body) << c.target;
    const std::string request =
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", c.target, port);
    std::vector<int> fds;
    for (std::size_t i = 0; i < c.readers; ++i) {
      fds.push_back(connect_raw(port));
      ASSERT_GE(fds.back(), 0);
    }
    const auto started = std::chrono::steady_clock::now();
    const auto answers = read_every_answer(fds, request);
    const auto took = std::chrono::steady_clock::now() - started;
    std::map<std::string, std::size_t> outcomes;
    for (const auto& a : answers) ++outcomes[whole_or_status(a, size)];
    EXPECT_EQ(outcomes, (std::map<std::string, std::size_t>{{"whole", c.readers}})) << c.target;
    fmt::print("{} readers got the {}-byte {} whole in {:.2f} s\n", outcomes["whole"], size, c.target,
               std::chrono::duration<double>(took).count());
    close_all(fds);
  }
}

// Clients that hold the card list, reading it slowly or not at all, cost only their own
// connections: a prompt reader (the phone remote, a deck) still gets the list whole. Nothing
// ends by time here, so a list held back for a place would never come.
TEST(Limits, ClientsThatHoldTheCardListLeaveItToAPromptReader) {
  ServerOptions options;
  options.connections.write = std::chrono::hours(1);
  options.connections.stall = std::chrono::hours(1);
  Harness h(Harness::default_config(), options);
  h.services->cards = large_library(60'000);
  h.services->version = 7;
  std::uint16_t port = h.start();
  const std::size_t size = get(port, "/api/items").body.size();

  const struct {
    std::size_t holders;
    bool slow;  // they read a little every few milliseconds; else nothing
  } cases[] = {{8, true}, {64, false}};
  for (const auto& c : cases) {
    std::vector<int> holders = ask_without_reading(port, "/api/items", c.holders);
    std::atomic<bool> reading{c.slow};
    std::thread slow([&] {
      std::vector<char> buf(1024);
      while (reading) {
        for (int fd : holders) (void)::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        std::this_thread::sleep_for(50ms);
      }
    });
    ASSERT_TRUE(h.services->wait_for([&] { return closed_count(holders) == holders.size(); }, 30s));
    std::vector<int> phone{connect_raw(port)};
    const auto answers =
        read_every_answer(phone, fmt::format("GET /api/items HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Trune-Remote: 1\r\n"
                                             "Connection: close\r\n\r\n",
                                             port));
    EXPECT_EQ(whole_or_status(answers.front(), size), "whole") << c.holders << " holders";
    EXPECT_EQ(hung_up_count(holders), 0u);
    reading = false;
    slow.join();
    close_all(phone);
    close_all(holders);
  }
}

// With every media place taken, a newcomer waits for one before its first byte: within the
// placed answers' grace it is refused whole after the wait (503), never cut; past their grace the
// slowest placed answer (a client that reads nothing) is cut for it, and a client that reads
// keeps its place. Timings on a manual clock.
TEST(Limits, AWaiterForAFullKindIsRefusedWholeOrCutsTheSlowestPastItsGrace) {
  rt::ManualClock clock;
  ServerOptions options = options_on(clock);
  options.connections.write = std::chrono::hours(1);
  options.connections.stall = std::chrono::hours(1);
  options.connections.media = {.places = 2, .per_peer = 2, .lan = 1, .waiting = 4, .per_peer_waiting = 4};
  options.connections.place_grace = std::chrono::seconds(20);  // longer than the wait
  const ConnectionLimits& limits = options.connections;
  Harness h(Harness::default_config(), options);
  { std::ofstream(h.services->media / "long.webm"); }
  std::filesystem::resize_file(h.services->media / "long.webm", 64u << 20);  // sparse
  qb::testing::write_file(h.services->media / "pic.gif", std::string(1u << 20, 'g'));
  std::uint16_t port = h.start();

  std::vector<int> idle = ask_without_reading(port, "/media/long.webm", 1);
  std::vector<int> reader = ask_without_reading(port, "/media/long.webm", 1);
  // The reader takes a megabyte; the other takes what its small buffer holds.
  std::size_t taken = 0;
  std::vector<char> buf(64 * 1024);
  while (taken < (1u << 20)) {
    pollfd p{reader.front(), POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, static_cast<int>(qb::testing::scaled(30s).count())), 0);
    const ssize_t n = ::recv(reader.front(), buf.data(), buf.size(), 0);
    ASSERT_GT(n, 0);
    taken += static_cast<std::size_t>(n);
  }
  ASSERT_TRUE(h.services->wait_for([&] { return closed_count(idle) == 1; }));
  const std::string picture =
      fmt::format("GET /media/pic.gif HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
  auto ask = [&] {
    return std::async(std::launch::async, [&, fd = connect_raw(port)] {
      std::vector<int> fds{fd};
      auto answers = read_every_answer(fds, picture);
      ::close(fd);
      return answers.front();
    });
  };

  // Within the grace: refused once the wait is over, the two placed answers untouched.
  auto early = ask();
  // It waits: its look-again timer is set.
  ASSERT_TRUE(h.services->wait_for([&] {
    const auto delays = clock.pending_delays();
    return std::find(delays.begin(), delays.end(), std::chrono::seconds(1)) != delays.end();
  }));
  clock.advance(limits.place_wait);
  const std::string refused = early.get();
  EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(refused.find(R"({"error":"too many media requests"})"), std::string::npos) << refused.substr(0, 300);
  EXPECT_EQ(hung_up_count(idle) + hung_up_count(reader), 0u);

  // Past the grace: the client that reads nothing is cut, the newcomer gets its file whole.
  clock.advance(limits.place_grace - limits.place_wait);
  EXPECT_EQ(whole_or_status(ask().get(), 1u << 20), "whole");
  EXPECT_EQ(hung_up_count(idle), 1u);
  EXPECT_EQ(hung_up_count(reader), 0u);
  close_all(idle);
  close_all(reader);
}

// Clients that only claim to be the overlay page (its Referer) share the general media places;
// the page's own request, with its play's key, takes the overlay lane while every general place
// is held, and a claimant that cannot be placed within the wait is refused before its first byte.
TEST(Limits, OnlyAPlaysKeyTakesTheOverlayLane) {
  ServerOptions options;
  options.connections.write = std::chrono::hours(1);
  options.connections.stall = std::chrono::hours(1);
  options.connections.place_grace = std::chrono::hours(1);
  options.connections.place_wait = 200ms;
  const ConnectionLimits& limits = options.connections;
  Harness h(Harness::default_config(), options);
  h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, true}};
  { std::ofstream(h.services->media / "long.webm"); }
  std::filesystem::resize_file(h.services->media / "long.webm", 64u << 20);  // sparse
  qb::testing::write_file(h.services->media / "pic.gif", std::string(4u << 20, 'g'));
  std::uint16_t port = h.start();

  const std::string overlay = fmt::format("http://127.0.0.1:{}/overlay", port);
  const std::string claim =
      fmt::format("GET /media/long.webm HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nReferer: {}\r\nCookie: qbplay=0123\r\n\r\n",
                  port, overlay);
  std::vector<int> claimants;
  for (std::size_t i = 0; i < limits.media.places + limits.overlay_media.places; ++i) {
    claimants.push_back(connect_raw(port, 4096));
    send_text(claimants.back(), claim);
  }
  // The general places hold the first; the rest wait out the short wait and are refused.
  ASSERT_TRUE(h.services->wait_for([&] { return closed_count(claimants) == claimants.size(); }, 30s));
  EXPECT_TRUE(h.services->wait_for([&] { return hung_up_count(claimants) == limits.overlay_media.places; }, 30s))
      << hung_up_count(claimants);

  WsClient page(port);
  ASSERT_TRUE(page.read());
  ASSERT_EQ(get(port, "/api/play/c1").status, 200u);
  const std::string key = media_key(page);
  ASSERT_EQ(key.size(), 32u);
  std::vector<int> picture{connect_raw(port)};
  const auto answers =
      read_every_answer(picture, fmt::format("GET /media/pic.gif HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nReferer: {}\r\n"
                                             "Cookie: qbplay={}\r\nConnection: close\r\n\r\n",
                                             port, overlay, key));
  EXPECT_EQ(whole_or_status(answers.front(), 4u << 20), "whole");
  close_all(picture);
  close_all(claimants);
}

// Loopback connections that send nothing, made by a child forked before any thread of the test
// starts, so they are not bound by the descriptor limit the test gives the server.
class IdleClients {
 public:
  explicit IdleClients(int count) {
    EXPECT_EQ(::pipe(go_), 0);
    EXPECT_EQ(::pipe(ready_), 0);
    child_ = ::fork();
    EXPECT_GE(child_, 0);
    if (child_ != 0) {
      ::close(go_[0]);
      ::close(ready_[1]);
      return;
    }
    ::close(go_[1]);
    ::close(ready_[0]);
    std::uint16_t port = 0;
    if (::read(go_[0], &port, sizeof port) != sizeof port) ::_exit(1);
    for (int i = 0; i < count; ++i) (void)connect_raw(port);
    char c = 1;
    (void)!::write(ready_[1], &c, 1);
    (void)!::read(go_[0], &c, 1);  // until the parent closes its end; exiting closes every connection
    ::_exit(0);
  }
  ~IdleClients() { end(); }
  // Makes the connections; true once all are made (the kernel queues those not yet accepted).
  bool connect(std::uint16_t port) {
    char c;
    return ::write(go_[1], &port, sizeof port) == ssize_t(sizeof port) && ::read(ready_[0], &c, 1) == 1;
  }
  void end() {
    if (child_ <= 0) return;
    ::close(go_[1]);
    int status = 0;
    ::waitpid(child_, &status, 0);
    ::close(ready_[0]);
    child_ = 0;
  }

 private:
  int go_[2] = {-1, -1}, ready_[2] = {-1, -1};
  pid_t child_ = 0;
};

// Descriptors of this process the server may not take: it opens as many as there are, keeps
// them, and gives them back.
class Hog {
 public:
  Hog() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds_.push_back(fd);
  }
  ~Hog() { release(); }
  void release() { close_all(fds_); }

 private:
  std::vector<int> fds_;
};

// At a desktop's 1 024 descriptors, more idle local connections than that leave the app its own
// files: the server fits its caps to the limit and closes the longest idle connection for a
// newcomer, so the API and the overlay page's picture answer, a save writes its file and the
// sound server's connection can be made.
TEST(Limits, AtTheDesktopsDescriptorLimitIdleConnectionsLeaveTheAppItsFiles) {
  constexpr int kIdle = 1100;
  IdleClients clients(kIdle);
  FdLimit limit;
  ASSERT_GE(limit.hard(), 1024u);
  {
    // The app raises the soft limit to the hard one at start, and says so.
    log::Capture logs;
    ASSERT_TRUE(limit.set(1024));
    EXPECT_EQ(raise_descriptor_limit(), limit.hard());
    if (limit.hard() > 1024) {
      EXPECT_TRUE(logs.contains(log::Level::info, "descriptor limit raised from 1024 to "));
    }
  }
  // Here the desktop's limit is its hard one as well.
  ASSERT_TRUE(limit.set(1024));
  rt::ManualClock clock;  // the idle connections stay until made to go
  ServerOptions options = options_on(clock);
  options.connections.cap_burst = std::numeric_limits<std::size_t>::max();  // no pause at the cap here
  Harness h(Harness::default_config(), options);
  h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, true}};
  qb::testing::write_file(h.services->media / "pic.gif", std::string(300'000, 'g'));
  std::uint16_t port = h.start();
  WsClient page(port);
  ASSERT_TRUE(page.read());
  ASSERT_TRUE(clients.connect(port));
  // Idle for a second: each one past the cap, and each newcomer below, can take the longest
  // idle one's place. Those accepted meanwhile are idle a second too once the pause they met at
  // the cap is over.
  ASSERT_TRUE(h.services->wait_for(
      [&] {
        clock.advance(options.connections.evict_idle);
        return answers(port);
      },
      60s));

  // Each newcomer past the cap takes the longest idle one's place: the last ones stay.
  const std::string status =
      fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
  std::vector<int> api{connect_raw(port)};
  ASSERT_GE(api.front(), 0);
  EXPECT_EQ(read_every_answer(api, status).front().rfind("HTTP/1.1 200", 0), 0u);
  close_all(api);

  std::vector<int> play{connect_raw(port)};
  ASSERT_GE(play.front(), 0);
  (void)read_every_answer(
      play, fmt::format("GET /api/play/c1 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port));
  close_all(play);
  const std::string key = media_key(page);
  ASSERT_FALSE(key.empty());
  std::vector<int> picture{connect_raw(port)};
  ASSERT_GE(picture.front(), 0);
  EXPECT_EQ(
      whole_or_status(read_every_answer(picture, fmt::format("GET /media/pic.gif HTTP/1.1\r\nCookie: qbplay={}\r\n"
                                                             "Host: 127.0.0.1:{}\r\nConnection: close\r\n\r\n",
                                                             key, port))
                          .front(),
                      300'000),
      "whole");
  close_all(picture);

  // A save: a file written beside the others and renamed into place; and the sound server's socket.
  const auto saved = h.dir.path() / "library.json";
  EXPECT_NO_THROW(qb::testing::write_file(saved.string() + ".tmp", "{}"));
  EXPECT_EQ(std::rename((saved.string() + ".tmp").c_str(), saved.c_str()), 0) << std::strerror(errno);
  const int sound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(sound, 0) << std::strerror(errno);
  if (sound >= 0) ::close(sound);
  clients.end();
}

// With no connection to give up (every descriptor is the app's own), the listener takes the
// connection it cannot keep with its spare descriptor, closes it, and backs off.
TEST(Limits, AcceptBacksOffWhileDescriptorsRunOut) {
  constexpr int kAttempts = 300;
  IdleClients clients(kAttempts);
  log::Capture logs;
  FdLimit limit;
  rt::ManualClock clock;  // also times the back-off: it moves only when the test moves it
  ServerOptions options = options_on(clock);
  Harness h(Harness::default_config(), options);
  std::uint16_t port = h.start();
  ASSERT_TRUE(limit.set(256));
  Hog hog;
  ASSERT_TRUE(clients.connect(port));
  ASSERT_TRUE(h.services->wait_for([&] { return logs.contains(log::Level::warn, "accepting connections failed: "); }));

  // Between two failed accepts the listener waits on a timer, twice as long each time up to a
  // second; until the clock moves it tries nothing.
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

  // The descriptors come back and the clients go; the listener serves again.
  hog.release();
  clients.end();
  EXPECT_TRUE(h.services->wait_for(
      [&] {
        clock.advance(std::chrono::seconds(1));
        return answers(port);
      },
      30s));
  EXPECT_TRUE(logs.contains(log::Level::info, "accepting connections again"));
}

// A keep-alive connection that asked for the status and was answered: idle from now on.
int answered_once(std::uint16_t port) {
  int fd = connect_raw(port);
  EXPECT_GE(fd, 0);
  send_text(fd, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  char buf[512];
  EXPECT_GT(::recv(fd, buf, sizeof buf, 0), 0);
  return fd;
}

// With a least idle time set, only a connection idle that long gives way: every one that old
// does, the longest idle first, and a newcomer that finds none is closed; once the cap is met
// often within a second, accepting pauses for a moment.
TEST(Limits, WithALeastIdleTimeOnlyConnectionsIdleThatLongGiveWayAndAcceptingPausesAtABusyCap) {
  rt::ManualClock clock;
  ServerOptions options = options_on(clock);
  options.connections.evict_idle = std::chrono::seconds(1);
  options.connections.max_connections = 4;
  options.connections.grown_connections = 0;
  options.connections.cap_burst = 3;
  const ConnectionLimits& limits = options.connections;
  Harness h(Harness::default_config(), options);
  std::uint16_t port = h.start();

  // Each request answered after another is behind it on the network thread: that one's idle
  // time has started when the clock moves.
  const int two_seconds = answered_once(port);
  ASSERT_TRUE(answers(port));
  clock.advance(limits.evict_idle);
  const int one_second = answered_once(port);
  ASSERT_TRUE(answers(port));
  clock.advance(limits.evict_idle / 2);
  const int half_a_second = answered_once(port);
  ASSERT_TRUE(answers(port));
  clock.advance(limits.evict_idle / 2);
  const int just_now = answered_once(port);  // the cap is met

  const int first = connect_raw(port);
  ASSERT_TRUE(h.services->wait_for([&] { return closed(two_seconds); }));
  const int second = connect_raw(port);
  ASSERT_TRUE(h.services->wait_for([&] { return closed(one_second); }));
  // The rest are younger than a second: the newcomers go, and nothing else.
  const int third = connect_raw(port);
  ASSERT_TRUE(h.services->wait_for([&] { return closed(third); }));
  EXPECT_FALSE(closed(half_a_second) || closed(just_now) || closed(first) || closed(second));
  for (int fd : {first, second}) {
    send_text(fd, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    EXPECT_EQ(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0).rfind("HTTP/1.1 200", 0), 0u);
  }

  // The cap met three times within the second: accepting pauses, then goes on.
  std::vector<int> late{third};
  for (int i = 0; i < 2; ++i) late.push_back(connect_raw(port));
  ASSERT_TRUE(h.services->wait_for([&] {
    const auto delays = clock.pending_delays();
    return std::find(delays.begin(), delays.end(), limits.cap_pause) != delays.end();
  }));
  EXPECT_TRUE(h.services->wait_for([&] { return closed_count(late) == 3; }));
  clock.advance(limits.cap_pause);
  late.push_back(connect_raw(port));
  EXPECT_TRUE(h.services->wait_for([&] { return closed_count(late) == 4; }));
  EXPECT_FALSE(closed(half_a_second) || closed(just_now) || closed(first) || closed(second));
  for (int fd : {two_seconds, one_second, half_a_second, just_now, first, second}) ::close(fd);
  close_all(late);
}

// Descriptors running out while the connections are well under the cap (the app's own files,
// the sound server and WebKit take the rest): the connection idle longest gives its descriptor
// to the newcomer, which is served.
TEST(Limits, OutOfDescriptorsTheLongestIdleConnectionMakesRoomUnderTheCap) {
  IdleClients clients(4);
  FdLimit limit;
  rt::ManualClock clock;
  ServerOptions options = options_on(clock);
  Harness h(Harness::default_config(), options);
  std::uint16_t port = h.start();
  ASSERT_TRUE(limit.set(512));
  ASSERT_TRUE(clients.connect(port));
  // Answered behind the idle ones, so they are in; kept open, so no descriptor frees later.
  const int kept = answered_once(port);
  clock.advance(options.connections.evict_idle);

  const int newcomer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(newcomer, 0);
  Hog hog;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(newcomer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const auto got = read_every_answer(
      {newcomer}, fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port));
  hog.release();
  EXPECT_EQ(got.front().rfind("HTTP/1.1 200", 0), 0u) << got.front();
  ::close(newcomer);
  ::close(kept);
  clients.end();
}

// One page takes at most its share of the overlay lane, however many of its plays' keys it
// uses at once (a program holding a socket and harvesting every key it gets); another page's
// picture is served beside it at once.
TEST(Limits, AnOverlayPagesMediaTakeAtMostItsShareOfTheLane) {
  rt::ManualClock clock;
  ServerOptions options = options_on(clock);
  options.connections.overlay_media = {.places = 16, .per_peer = 4, .lan = 8, .waiting = 16, .per_peer_waiting = 8};
  options.connections.place_wait = std::chrono::hours(1);
  options.connections.place_grace = std::chrono::hours(1);
  const ConnectionLimits& limits = options.connections;
  Harness h(Harness::default_config(), options);
  h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, true}};
  qb::testing::write_file(h.services->media / "pic.gif", std::string(4u << 20, 'g'));
  std::uint16_t port = h.start();
  WsClient harvester(port), page(port);
  ASSERT_TRUE(harvester.read() && page.read());
  std::vector<std::string> harvested;
  std::string own;
  for (int play = 0; play < 2; ++play) {
    ASSERT_EQ(get(port, "/api/play/c1").status, 200u);
    harvested.push_back(media_key(harvester));
    own = media_key(page);
  }
  ASSERT_EQ(harvested[0].size(), 32u);
  ASSERT_NE(harvested[0], harvested[1]);

  std::vector<int> flood;
  for (int i = 0; i < 6; ++i) {
    flood.push_back(connect_raw(port, 4096));
    send_text(flood.back(),
              fmt::format("GET /media/pic.gif HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: qbplay={}\r\n\r\n", port,
                          harvested[static_cast<std::size_t>(i % 2)]));
  }
  auto count = [&](rt::Duration d) {
    const auto delays = clock.pending_delays();
    return static_cast<std::size_t>(std::count(delays.begin(), delays.end(), d));
  };
  // Four placed, held to the stall; two wait, looking again each second.
  ASSERT_TRUE(h.services->wait_for([&] { return count(limits.stall) == 4 && count(std::chrono::seconds(1)) == 2; }))
      << count(limits.stall) << " placed, " << count(std::chrono::seconds(1)) << " waiting";

  std::vector<int> picture{connect_raw(port)};
  EXPECT_EQ(whole_or_status(read_every_answer(picture, fmt::format("GET /media/pic.gif HTTP/1.1\r\nHost: "
                                                                   "127.0.0.1:{}\r\nCookie: qbplay={}\r\n"
                                                                   "Connection: close\r\n\r\n",
                                                                   port, own))
                                .front(),
                            4u << 20),
            "whole");
  EXPECT_EQ(hung_up_count(flood), 0u);
  close_all(picture);
  close_all(flood);
}

// Connections that never say a word, however fresh, give way at the cap to each newcomer, the
// longest silent first and before a kept-alive client that has asked before, and newcomers that
// reopen the moment they are closed only close each other: the API answers every one of a run of
// requests, none closed unanswered, and the cap is told once.
TEST(Limits, AtTheCapSilentAndReopeningConnectionsNeverKeepTheApiOut) {
  log::Capture logs;
  rt::ManualClock clock;  // never moved: every connection is as fresh as a reopened one
  ServerOptions options = options_on(clock);
  options.connections.max_connections = 8;
  options.connections.grown_connections = 0;
  Harness h(Harness::default_config(), options);
  std::uint16_t port = h.start();
  // A client that asked once and keeps its connection for the next: idle longest, yet it stays.
  const int kept = answered_once(port);
  std::vector<int> silent;
  for (std::size_t i = 1; i < options.connections.max_connections; ++i) silent.push_back(connect_raw(port));
  ASSERT_TRUE(answers(port)) << "behind the silent ones, so they are in";
  const std::string status = fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
  for (int round = 0; round < 24; ++round) {
    // A closed silent one reopens at once, as a program holding them does.
    for (int& fd : silent)
      if (closed(fd)) {
        ::close(fd);
        fd = connect_raw(port);
      }
    const int api = connect_raw(port);
    send_text(api, status);
    char buf[512];
    const ssize_t n = ::recv(api, buf, sizeof buf, 0);
    EXPECT_EQ(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0).rfind("HTTP/1.1 200", 0), 0u) << round;
    ::close(api);
  }
  EXPECT_EQ(logs.count(log::Level::warn, "8 connections open: the longest silent gives way to each new one"), 1u);
  EXPECT_FALSE(closed(kept));
  close_all(silent);
  ::close(kept);
}

// The connection cap follows the descriptor limit both ways: below what the caps need it shrinks
// as before, above it grows toward its ceiling, and connections, file answers and the app's own
// files always fit within the limit.
TEST(Limits, TheConnectionCapIsFittedToTheDescriptorLimit) {
  const ConnectionLimits defaults;
  struct Case {
    std::uint64_t descriptors;
    std::size_t grown;
    std::size_t cap;  // 0: below the default, whatever fits
  };
  for (const Case& c : {Case{1024, 8192, 0}, Case{4096, 8192, 2880}, Case{20000, 8192, 8192},
                        Case{UINT64_MAX, 8192, 8192}, Case{20000, 0, 1024}, Case{20000, 512, 1024}}) {
    ConnectionLimits asked = defaults;
    asked.grown_connections = c.grown;
    const ConnectionLimits fitted = fit_to_descriptors(asked, c.descriptors);
    if (c.cap == 0) EXPECT_LT(fitted.max_connections, defaults.max_connections) << c.descriptors;
    else EXPECT_EQ(fitted.max_connections, c.cap) << c.descriptors << " grown " << c.grown;
    const std::size_t files = fitted.media.places + fitted.media.waiting + fitted.overlay_media.places +
                              fitted.overlay_media.firsts + fitted.overlay_media.waiting;
    EXPECT_LE(fitted.max_connections + 2 * files + fitted.own_files, c.descriptors) << c.descriptors;
  }
}

// A program holding more silent connections than a fixed cap of 1 024 takes, each reopened the
// moment it is closed: with the cap fitted to a raised limit each keeps its place, so none is
// closed to come back at once ahead of the API (the queue of waiting connections stays empty),
// and the API answers every one of a run of requests.
TEST(Limits, UnderARaisedDescriptorLimitSilentConnectionsPastTheOldCapAllKeepTheirPlaces) {
  constexpr std::size_t kSilent = 1500;
  FdLimit limit;
  constexpr rlim_t kNeed = 4096;  // both ends of every connection live in this process
  if (limit.hard() < kNeed) GTEST_SKIP() << "needs " << kNeed << " descriptors; the hard limit is " << limit.hard();
  ASSERT_TRUE(limit.set(kNeed));
  log::Capture logs;
  rt::ManualClock clock;  // no header deadline runs out meanwhile: only the cap closes anything
  ServerOptions options = options_on(clock);
  Harness h(Harness::default_config(), options);
  std::uint16_t port = h.start();
  std::vector<int> silent;
  for (std::size_t i = 0; i < kSilent; ++i) {
    silent.push_back(connect_raw(port));
    ASSERT_GE(silent.back(), 0) << i;
  }
  ASSERT_TRUE(answers(port)) << "behind the silent ones, so they are in";
  std::size_t reopened = 0, answered = 0;
  const std::string status =
      fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
  for (int round = 0; round < 16; ++round) {
    for (int& fd : silent)
      if (closed(fd)) {
        ::close(fd);
        fd = connect_raw(port);
        ++reopened;
      }
    std::vector<int> api{connect_raw(port)};
    if (read_every_answer(api, status).front().rfind("HTTP/1.1 200", 0) == 0) ++answered;
    close_all(api);
  }
  EXPECT_EQ(answered, 16u);
  EXPECT_EQ(reopened, 0u);
  EXPECT_EQ(closed_count(silent), 0u);
  EXPECT_EQ(logs.count(log::Level::warn, "connections open: the longest silent gives way"), 0u);
  close_all(silent);
}

// Connections that announce a body and send none hold every place: each counts as silent since
// its last byte, so the API still gets in, the longest silent giving way; and a body whose
// pieces stop coming is closed a gap after its last one, long before the whole body's limit.
TEST(Limits, ConnectionsWaitingForTheirBodyGiveWayAndAStalledBodyCloses) {
  rt::ManualClock clock;  // only the cap, or the clock moved here, closes anything
  ServerOptions options;
  options.connections.clock = &clock;
  options.connections.timers = &clock;
  options.connections.max_connections = 32;
  options.connections.grown_connections = 0;
  options.connections.read = std::chrono::hours(1);
  options.connections.idle = std::chrono::seconds(5);
  Harness h(Harness::default_config(), options);
  std::uint16_t port = h.start();
  const std::string head =
      fmt::format("POST /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 60000\r\n\r\n", port);

  std::vector<int> waiting;
  for (std::size_t i = 0; i < options.connections.max_connections; ++i) {
    waiting.push_back(connect_raw(port));
    send_text(waiting.back(), head + "first bytes");
  }
  auto waiting_for_bodies = [&] {
    const auto delays = clock.pending_delays();
    return static_cast<std::size_t>(std::count(delays.begin(), delays.end(), options.connections.idle));
  };
  ASSERT_TRUE(h.services->wait_for([&] { return waiting_for_bodies() == waiting.size(); })) << waiting_for_bodies();
  std::vector<int> api{connect_raw(port)};
  EXPECT_EQ(read_every_answer(api, fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                               "Connection: close\r\n\r\n",
                                               port))
                .front()
                .substr(0, 12),
            "HTTP/1.1 200");
  close_all(api);
  EXPECT_EQ(closed_count(waiting), 1u);
  EXPECT_TRUE(closed(waiting.front())) << "not the longest silent gave way";

  clock.advance(std::chrono::seconds(4));
  EXPECT_EQ(closed_count(waiting), 1u) << "closed within the gap";
  clock.advance(std::chrono::seconds(2));
  EXPECT_TRUE(h.services->wait_for([&] { return closed_count(waiting) == waiting.size(); }))
      << closed_count(waiting) << " of " << waiting.size() << " stalled bodies closed";
  close_all(waiting);
}

// A key opens the overlay lane only while its socket is a page: a program that harvested keys
// and closed its sockets has each request closed at once, with no answer and nothing kept open,
// and a page holding no place of the lane gets its first one at once while live pages hold
// every shared one.
TEST(Limits, OnlyALivePagesKeyOpensTheLaneAndAPagesFirstPlaceStaysFree) {
  rt::ManualClock clock;
  ServerOptions options = options_on(clock);
  options.connections.overlay_media = {
      .places = 4, .per_peer = 4, .lan = 2, .waiting = 0, .per_peer_waiting = 0, .firsts = 1};
  options.connections.place_wait = std::chrono::hours(1);
  options.connections.place_grace = std::chrono::hours(1);
  const ConnectionLimits& limits = options.connections;
  Harness h(Harness::default_config(), options);
  h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, true}};
  qb::testing::write_file(h.services->media / "pic.gif", std::string(4u << 20, 'g'));
  std::uint16_t port = h.start();
  auto gone = std::make_unique<WsClient>(port);
  WsClient live(port), page(port);
  ASSERT_TRUE(gone->read() && live.read() && page.read());
  ASSERT_EQ(get(port, "/api/play/c1").status, 200u);
  const std::string dead_key = media_key(*gone), live_key = media_key(live), own = media_key(page);
  ASSERT_EQ(dead_key.size(), 32u);
  gone.reset();
  ASSERT_TRUE(h.services->wait_status([](const FakeServices::Status& s) { return s.clients == 2; }));

  auto ask = [&](const std::string& key) {
    return fmt::format("GET /media/pic.gif HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: qbplay={}\r\n\r\n", port, key);
  };
  std::vector<int> spent;
  for (int i = 0; i < 3; ++i) spent.push_back(connect_raw(port, 4096));
  for (const std::string& answer : read_every_answer(spent, ask(dead_key))) EXPECT_EQ(answer, "");
  close_all(spent);

  std::vector<int> flood;
  for (std::size_t i = 0; i < limits.overlay_media.places; ++i) {
    flood.push_back(connect_raw(port, 4096));
    send_text(flood.back(), ask(live_key));
  }
  auto placed = [&] {
    const auto delays = clock.pending_delays();
    return static_cast<std::size_t>(std::count(delays.begin(), delays.end(), limits.stall));
  };
  ASSERT_TRUE(h.services->wait_for([&] { return placed() == flood.size(); })) << placed() << " placed";

  std::vector<int> picture{connect_raw(port)};
  EXPECT_EQ(whole_or_status(read_every_answer(picture, fmt::format("GET /media/pic.gif HTTP/1.1\r\nHost: "
                                                                   "127.0.0.1:{}\r\nCookie: qbplay={}\r\n"
                                                                   "Connection: close\r\n\r\n",
                                                                   port, own))
                                .front(),
                            4u << 20),
            "whole");
  EXPECT_EQ(hung_up_count(flood), 0u);
  close_all(picture);
  close_all(flood);
}

}  // namespace
}  // namespace qb::server::testing
