// Pages and clients that stop reading: an overlay page that takes no frames loses its place at
// the write limit, a stale page gives its place to a new one first, and clients that do not read
// a media file hold a place only until their answer stalls.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include "runtime/clock.hpp"
#include "support.hpp"
#include "testing/time_scale.hpp"

namespace qb::server::testing {
namespace {

using namespace std::chrono_literals;

bool clients_are(Harness& h, std::size_t n) {
  return h.services->wait_status([n](const FakeServices::Status& s) { return s.clients == n; });
}

// The most a socket's send queue can grow to: the kernel's limit for TCP send buffers.
std::size_t largest_send_buffer() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t low = 0, initial = 0, most = 0;
  in >> low >> initial >> most;
  return most;
}

// Frames of 1 MiB, more than the kernel can queue for a page that reads nothing: the socket
// task's write then waits until the page reads. How many were sent.
std::size_t stall(Harness& h) {
  const std::size_t frame = 1u << 20;
  const std::size_t frames = largest_send_buffer() / frame + 4;
  for (std::size_t i = 0; i < frames && i < kOverlayBroadcastCapacity; ++i) {
    OverlayPlay play;
    play.play_id = "big" + std::to_string(i);
    play.item_name = std::string(frame, 'x');
    (void)h.broadcast->send(OverlayMessage{play});
  }
  return frames;
}

TEST(StalledPages, APageThatTakesNoFramesIsDroppedAtTheWriteLimitAndItsPlaceFreed) {
  rt::ManualClock clock;
  ServerOptions options;
  options.clock = &clock;
  options.max_overlay_clients = 1;
  options.overlay_socket = {10s, 300s, &clock, 20s};
  Harness h(Harness::default_config(), options);
  auto port = h.start();
  WsClient page(port, {}, "/ws", 4096);  // a receive buffer that stays small: the page reads nothing
  ASSERT_TRUE(page.read());              // the tip link; from here on the page reads nothing
  ASSERT_TRUE(clients_are(h, 1));

  // More than the kernel can queue for the page, whatever it has grown the buffers to, so a
  // frame's write waits however fast the machine is.
  const std::size_t frames = stall(h);
  if (frames > kOverlayBroadcastCapacity) GTEST_SKIP() << "this kernel's send buffers outgrow what the test can queue";

  // Each tick the socket task arms finds the write still waiting; the first found at or past the
  // write limit ends the page. The clock moves only once the next tick is armed, so no tick is
  // skipped however slow the server's thread is.
  for (int tick = 0; tick < 2 * static_cast<int>(frames) + 8 && h.services->status().clients != 0; ++tick) {
    ASSERT_TRUE(h.services->wait_for([&] { return clock.pending() > 0 || h.services->status().clients == 0; }));
    clock.advance(10s);
  }
  EXPECT_TRUE(clients_are(h, 0));
  WsClient next(port);
  ASSERT_TRUE(next.ok()) << next.refused_status << " " << next.refused_body;
  EXPECT_TRUE(next.read());
}

// With the real ping period (150 s) the write limit still holds: the write that waits for a page
// that reads nothing has its own deadline, and the page goes just past it (a frame taken at the
// limit exactly still counts as taken).
TEST(StalledPages, APageThatReadsNothingGoesAtTheWriteLimitWhateverThePingPeriod) {
  rt::ManualClock clock;
  ServerOptions options;
  options.clock = &clock;
  options.overlay_socket.timers = &clock;
  const SocketKeepAlive timings = options.overlay_socket;
  ASSERT_GT(timings.ping_period, timings.write_limit);
  Harness h(Harness::default_config(), options);
  auto port = h.start();
  WsClient page(port, {}, "/ws", 4096);
  ASSERT_TRUE(page.read());  // the tip link; from here on the page reads nothing
  ASSERT_TRUE(clients_are(h, 1));

  // One frame larger than the kernel can queue, whatever it has grown the buffers to: its write
  // waits until the page reads. Its first bytes reaching the page say the write has started.
  OverlayPlay play;
  play.play_id = "big";
  play.item_name = std::string(2 * largest_send_buffer() + (1u << 20), 'x');
  ASSERT_TRUE(h.broadcast->send(OverlayMessage{play}));
  ASSERT_TRUE(h.services->wait_for([&] { return page.unread() >= 2048; }));

  clock.advance(timings.write_limit);
  EXPECT_EQ(get(port, "/api/status").status, 200u);  // a turn of the network thread
  EXPECT_EQ(h.services->status().clients, 1u);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(clients_are(h, 0));
}

// A page that repeats hello while it takes no frames gets no more answers than the socket task
// keeps waiting for it: the queue of its answers stays bounded however long it goes on.
TEST(StalledPages, HellosFromAPageThatDoesNotReadAreNotQueuedWithoutBound) {
  Harness h;
  auto port = h.start();
  WsClient page(port, {}, "/ws", 4096);
  ASSERT_TRUE(page.read());  // the tip link
  ASSERT_TRUE(clients_are(h, 1));
  const std::size_t frames = stall(h);
  if (frames > kOverlayBroadcastCapacity) GTEST_SKIP() << "this kernel's send buffers outgrow what the test can queue";

  constexpr int kHellos = 5000;
  for (int i = 0; i < kHellos; ++i) page.send(R"({"type":"hello"})");
  page.send(R"({"type":"ended","playId":"marker"})");  // read after every hello
  ASSERT_TRUE(h.plays->wait_for([&] { return !h.plays->ended().empty(); }));

  // The stage changes: the socket task sends the new one, and the page reads up to it. Then one
  // more hello, whose answer (the new stage) queues behind what the hellos left waiting; the
  // page reads up to it, counting the old stages on the way.
  ServerConfig changed = h.config();
  changed.stage.language = "fr";
  h.save(changed);
  std::size_t big = 0, old = 0, fresh = 0;
  auto read_one = [&] {
    auto m = page.read();
    if (!m) return false;
    if (m->find(R"("type":"play")") != std::string::npos) ++big;
    else if (m->find(R"("language":"fr")") != std::string::npos) ++fresh;
    else if (m->find(R"("type":"stage")") != std::string::npos) ++old;
    return true;
  };
  while (fresh == 0) ASSERT_TRUE(read_one()) << big << " big frames, " << old << " stages";
  page.send(R"({"type":"hello"})");
  while (fresh == 1) ASSERT_TRUE(read_one()) << big << " big frames, " << old << " stages";
  // Besides the stage every page gets on connecting, an answer can go out on either side of each
  // big frame's write (those that came while a write waited share one place in the queue), and
  // the new stage can overtake the last big frames: a few per frame, never one per hello.
  EXPECT_LE(old, 2 * frames + 2) << "of " << kHellos << " hellos, " << big << " big frames read";
}

// A page that answers no ping gives way first, though it came later and neither page has played.
TEST(StalledPages, WithEveryPlaceTakenTheStalePageGivesWay) {
  rt::ManualClock clock;
  ServerOptions options;
  options.clock = &clock;
  options.max_overlay_clients = 2;
  options.overlay_socket = {10s, 300s, &clock};
  Harness h(Harness::default_config(), options);
  auto port = h.start();
  WsClient live(port);
  ASSERT_TRUE(live.read());
  ASSERT_TRUE(clients_are(h, 1));
  WsClient stale(port);
  ASSERT_TRUE(stale.read());
  ASSERT_TRUE(clients_are(h, 2));

  clock.advance(15s);  // the stale page answers no ping and says nothing
  live.send(R"({"type":"hello"})");
  ASSERT_TRUE(live.read());  // heard after the advance

  WsClient newcomer(port);
  ASSERT_TRUE(newcomer.ok()) << newcomer.refused_status << " " << newcomer.refused_body;
  EXPECT_TRUE(newcomer.read());
  EXPECT_FALSE(stale.read());  // cut
  live.send(R"({"type":"hello"})");
  EXPECT_TRUE(live.read());
  EXPECT_TRUE(clients_are(h, 2));
}

int request_without_reading(std::uint16_t port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  return fd;
}

// How many of `fds` the server has cut off (a reset), without blocking.
std::size_t cut_count(const std::vector<int>& fds) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, 0, 0});
  ::poll(p.data(), p.size(), 0);
  return static_cast<std::size_t>(
      std::count_if(p.begin(), p.end(), [](const pollfd& x) { return x.revents & (POLLERR | POLLHUP); }));
}

// Connections whose answer went on in a place: their limit is the stall, shorter than any other.
std::size_t in_places(const rt::ManualClock& clock, rt::Duration stall) {
  auto delays = clock.pending_delays();
  return static_cast<std::size_t>(std::count(delays.begin(), delays.end(), stall));
}

// Clients that do not read a media file each take a place once their socket is full, and give
// it up when their answer has moved nothing for the stall limit; the waiting ones then take the
// places in turn. Meanwhile the overlay page's own media wait behind none of them.
TEST(StalledPages, ClientsThatDoNotReadAMediaFileGiveTheirPlacesUpAfterAStall) {
  rt::ManualClock clock;
  ServerOptions options = options_on(clock);
  options.connections.media = {.places = 8, .per_peer = 8, .lan = 8, .waiting = 64, .per_peer_waiting = 64};
  // Only the stall ends answers here: waiters wait on, and none is cut for a newcomer.
  options.connections.place_wait = std::chrono::hours(1);
  options.connections.place_grace = std::chrono::hours(1);
  const rt::Duration stall = options.connections.stall;
  Harness h(Harness::default_config(), options);
  h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, true}};
  { std::ofstream(h.services->media / "long.webm"); }
  std::filesystem::resize_file(h.services->media / "long.webm", 64u << 20);  // sparse
  { std::ofstream(h.services->media / "pic.gif"); }
  std::filesystem::resize_file(h.services->media / "pic.gif", 4u << 20);
  auto port = h.start();

  std::vector<int> readers;
  for (int i = 0; i < 20; ++i) readers.push_back(request_without_reading(port, "/media/long.webm"));
  ASSERT_TRUE(h.services->wait_for([&] { return in_places(clock, stall) == 8; }));

  // The network thread is free for others: an overlay page connects, the API answers, and the
  // page's picture comes whole while every place is held.
  WsClient page(port);
  ASSERT_TRUE(page.read());
  EXPECT_EQ(get(port, "/api/status").status, 200u);
  EXPECT_EQ(get(port, "/api/play/c1").status, 200u);
  const std::string key = media_key(page);
  ASSERT_FALSE(key.empty());
  auto picture = std::async(std::launch::async, [&] {
    return get(port, "/media/pic.gif", {{"cookie", "qbplay=" + key}});
  });
  EXPECT_EQ(picture.wait_for(qb::testing::scaled(5s)), std::future_status::ready)
      << "the page's picture waited for a place";
  EXPECT_EQ(cut_count(readers), 0u);

  // Each turn of the stall cuts the eight in places, and eight waiting ones take them.
  for (std::size_t cut : {8u, 16u, 20u}) {
    clock.advance(stall);
    EXPECT_TRUE(h.services->wait_for([&] { return cut_count(readers) == cut; })) << cut_count(readers);
    const std::size_t left = std::min<std::size_t>(8, 20 - cut);
    EXPECT_TRUE(h.services->wait_for([&] { return in_places(clock, stall) == left; }));
  }
  const auto got = picture.get();
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(got.body.size(), 4u << 20);
  for (int fd : readers) ::close(fd);
}

}  // namespace
}  // namespace qb::server::testing
