// Binding, rebinding and the status the server task publishes.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <future>
#include <thread>

#include "log/log.hpp"
#include "settings_copies/settings_copies.hpp"
#include "support.hpp"
#include "testing/time_scale.hpp"

namespace qb::server::testing {
namespace {

namespace asio = boost::asio;

TEST(Lifecycle, BindFailureIsReportedAndOnlyAPortChangeRebinds) {
  asio::io_context io;
  // Port 0 lets the kernel pick a free port. This acceptor stays open for the whole test, so a
  // bind to that port keeps failing and only a move to another port can clear the error.
  asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::uint16_t busy = taken.local_endpoint().port();
  log::Capture logs;
  auto cfg = Harness::default_config();
  cfg.overlay_port = busy;
  Harness h(cfg);
  h.start();
  auto st = h.services->status();
  std::string where = "127.0.0.1:" + std::to_string(busy);
  ASSERT_TRUE(st.view.server_error);
  // `rfind(text, 0) == 0` is a prefix test. What follows the prefix is the reason of the failure,
  // which is left open here.
  EXPECT_EQ(st.view.server_error->rfind("cannot bind " + where + ": ", 0), 0u) << *st.view.server_error;
  EXPECT_TRUE(st.view.overlay_url.empty());
  EXPECT_EQ(st.view.remote_url, std::nullopt);
  EXPECT_TRUE(logs.contains(log::Level::error, "overlay server cannot bind " + where + ": "));
  EXPECT_EQ(ready_server_base(st.view).error().message(), "err.overlayNotReady");

  // The counter is read before both saves. The token save must publish nothing and the port change
  // one status, so a count of `changes + 2` would betray a needless update.
  int changes = st.changes;
  cfg.remote_token = "another";
  h.save(cfg);
  cfg.overlay_port = free_port();
  h.save(cfg);
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return !s.view.server_error; }));
  st = h.services->status();
  EXPECT_EQ(st.changes, changes + 1);  // the unrelated save changed nothing
  EXPECT_EQ(st.port, cfg.overlay_port);
  EXPECT_EQ(st.view.overlay_url, "http://127.0.0.1:" + std::to_string(cfg.overlay_port) + "/overlay");
  EXPECT_EQ(ready_server_base(st.view).value(), "http://127.0.0.1:" + std::to_string(cfg.overlay_port));
  EXPECT_EQ(get(cfg.overlay_port, "/api/status").status, 200u);
}

TEST(Lifecycle, RemoteSwitchRebindsOnAllInterfacesAndBackClosingSockets) {
  log::Capture logs;
  auto cfg = Harness::default_config();
  cfg.overlay_port = free_port();
  Harness h(cfg);
  std::uint16_t port = h.start();
  ASSERT_EQ(port, cfg.overlay_port);
  WsClient page(port);
  ASSERT_TRUE(page.read());
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.clients == 1; }));

  cfg.remote_enabled = true;
  h.save(cfg);
  // The old instance's socket ends without a close frame (a stage for the save may come first).
  while (auto m = page.read()) EXPECT_EQ(m->rfind(R"({"type":"stage")", 0), 0u);
  // `closed` would mean that a close handshake took place. Any other error fits a connection that
  // was simply dropped.
  EXPECT_NE(page.last_error, boost::beast::websocket::error::closed);
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.clients == 0; }));
  // The client count can reach zero before the new listener is up, so the request below waits for
  // the log line.
  ASSERT_TRUE(h.services->wait_for(
      [&] { return logs.contains(log::Level::info, "overlay server listening on 0.0.0.0:" + std::to_string(port)); }));
  EXPECT_EQ(get(port, "/api/status").status, 200u);

  cfg.remote_enabled = false;
  h.save(cfg);
  // `start()` already logged this same loopback line once. Only a count of 2 shows the switch
  // back; a `contains` would be true at once.
  ASSERT_TRUE(h.services->wait_for([&] {
    return logs.count(log::Level::info, "overlay server listening on 127.0.0.1:" + std::to_string(port)) == 2;
  }));
  EXPECT_EQ(h.services->status().view.remote_url, std::nullopt);
}

// A rebind that finds its port still held a moment (the instance before letting go) tries again
// and binds once it is free, telling no failure meanwhile; the first bind tells one at once.
TEST(Lifecycle, ARebindTriesAgainUntilThePortIsFreeBeforeTellingAFailure) {
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::uint16_t held = holder.local_endpoint().port();
  log::Capture logs;
  ServerOptions options;
  options.rebind_retry = {std::chrono::milliseconds(10), std::chrono::hours(1)};  // until the test frees it
  Harness h(Harness::default_config(), options);
  // The server first comes up on its default configuration, which makes the later move to `held` a
  // rebind and not a first bind.
  h.start();
  auto cfg = h.config();
  cfg.overlay_port = held;
  h.save(cfg);
  const std::string where = "127.0.0.1:" + std::to_string(held);
  // At least one try must have failed before the holder closes. Closing it sooner could let the
  // first try succeed, and the retry would go untested.
  ASSERT_TRUE(h.services->wait_for([&] { return logs.contains(log::Level::info, "cannot bind " + where + " yet"); }));
  holder.close();
  ASSERT_TRUE(
      h.services->wait_for([&] { return logs.contains(log::Level::info, "overlay server listening on " + where); }));
  // Checked after the successful bind, so it covers the whole time of retrying. The text has no
  // address, so a failure on any port would count.
  EXPECT_FALSE(logs.contains(log::Level::error, "overlay server cannot bind"));
  EXPECT_FALSE(h.services->status().view.server_error);
  EXPECT_EQ(get(held, "/api/status").status, 200u);
}

TEST(Lifecycle, CanvasAndTokenChangesUpdateTheStatusWithoutRebinding) {
  // Made before the harness, so the capture includes the first listening line, which the count of
  // 1 below relies on.
  log::Capture logs;
  Harness h;
  std::uint16_t port = h.start();
  WsClient page(port);
  ASSERT_TRUE(page.read());
  auto cfg = h.config();
  cfg.portrait = true;
  h.save(cfg);
  EXPECT_TRUE(page.read());  // a stage message, not a closed socket
  ASSERT_TRUE(h.services->wait_status([&](auto& s) {
    return s.view.overlay_url == "http://127.0.0.1:" + std::to_string(port) + "/overlay?w=1080&h=1920";
  }));
  int changes = h.services->status().changes;
  h.save(cfg);  // nothing changed
  // The identical save still sends the page a message. Reading it shows that the save got through
  // before the status counter is compared.
  EXPECT_TRUE(page.read());
  EXPECT_EQ(h.services->status().changes, changes);
  EXPECT_EQ(logs.count(log::Level::info, "overlay server listening on "), 1u);
  EXPECT_EQ(h.services->status().clients, 1u);
}

// A server whose card "c1" plays until the test releases it.
struct SlowPlay {
  explicit SlowPlay(ServerOptions options) : h(config(), options) {
    h.services->cards = {{"c1", "Slow", "", "yellow", {}, true, false}};
    // `started` goes up before the wait, so a test that sees it at 1 knows the play is held in
    // flight.
    h.plays->on_play = [this] {
      ++started;
      released.wait();
    };
  }
  static ServerConfig config() {
    auto cfg = Harness::default_config();
    cfg.overlay_port = free_port();
    return cfg;
  }
  // Starts the server and a play request that stays in flight.
  std::future<HttpResult> start_play(std::uint16_t port) {
    // The request blocks until it is answered or cut, so it gets a thread of its own. A future
    // from `std::async` waits in its destructor for that thread, so dropping the result would
    // block the caller.
    auto pending = std::async(std::launch::async, [port] { return get(port, "/api/play/c1"); });
    // Compares with exactly 1, so this helper fits one play per instance.
    EXPECT_TRUE(h.services->wait_for([&] { return started == 1; }));
    return pending;
  }
  void let_go() {
    // Setting a promise twice throws. Tests may release early and the destructor releases again,
    // so the flag lets only the first call through.
    std::call_once(once, [&] { release.set_value(); });
  }
  // The body runs before the members are destroyed, so a play still held is released before the
  // harness goes down.
  ~SlowPlay() { let_go(); }

  // Before the harness, so the play threads are gone before these are.
  std::promise<void> release;
  // Must follow `release`, since members are initialised in order of declaration and this one
  // takes its future.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::once_flag once;
  Harness h;
};

TEST(Lifecycle, ARequestStillRunningAfterTheGraceIsCutOff) {
  ServerOptions options;
  options.shutdown_grace = std::chrono::milliseconds(200);
  SlowPlay slow(options);
  auto& h = slow.h;
  std::uint16_t port = h.start();
  auto pending = slow.start_play(port);
  auto cfg = h.config();
  cfg.overlay_port = free_port();
  h.save(cfg);
  // The play is still held here, so the request can end only by the server cutting it once the 200
  // ms are over.
  ASSERT_EQ(pending.wait_for(qb::testing::scaled(5s)), std::future_status::ready);
  EXPECT_EQ(pending.get().status, 0u);  // the connection was dropped, no answer
  ASSERT_TRUE(h.services->wait_status([&](auto& s) { return s.port == cfg.overlay_port; }));
  slow.let_go();
  // The play asked for still ran to its end.
  ASSERT_TRUE(h.plays->wait_for([&] { return h.plays->plays().size() == 1; }));
}

// Quitting does not wait out the rebind grace: pages and a request in flight are cut off.
TEST(Lifecycle, StoppingEndsSocketsAndRequestsWithoutTheRebindGrace) {
  ServerOptions options;
  // Far longer than the 30 s allowed for `stop()` below, so waiting out this grace would fail the
  // test.
  options.shutdown_grace = std::chrono::hours(1);
  SlowPlay slow(options);
  auto& h = slow.h;
  std::uint16_t port = h.start();
  WsClient a(port), b(port);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.clients == 2; }));
  auto pending = slow.start_play(port);
  auto stopped = std::async(std::launch::async, [&] { h.server->stop(); });
  ASSERT_EQ(stopped.wait_for(qb::testing::scaled(30s)), std::future_status::ready);
  for (auto* page : {&a, &b}) {
    // Frames sent before the stop may still be queued. With two of them the loop ends at 2 and
    // passes; a page that keeps receiving leaves it at 10 and fails.
    int frames = 0;
    while (page->read(5s) && ++frames < 10) {
    }
    EXPECT_LT(frames, 10) << "the page's socket ends";
  }
  ASSERT_EQ(pending.wait_for(qb::testing::scaled(5s)), std::future_status::ready);
  EXPECT_EQ(pending.get().status, 0u);
}

TEST(Lifecycle, PhoneRemoteLink) {
  ServerConfig cfg = settings_copies::fresh_server_config();
  cfg.remote_enabled = false;
  EXPECT_EQ(phone_remote_url(cfg, 7840), std::nullopt);
}

}  // namespace
}  // namespace qb::server::testing

namespace qb::server::testing {
namespace {

// The listening socket of this process on `port`.
int listener_fd(std::uint16_t port) {
  // Each entry's name is a descriptor number. Files and other non-sockets fail `getsockname` and
  // are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t optlen = sizeof listening;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
    // Accepted connections share the listener's local port, so the port alone would not tell them
    // apart.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0 || !listening) continue;
    if (ntohs(addr.sin_port) == port) return fd;
  }
  return -1;
}

TEST(Lifecycle, ADeadServeTaskIsReportedAndSocketsStayUntilAPortChange) {
  log::Capture logs;
  auto cfg = Harness::default_config();
  cfg.overlay_port = free_port();
  Harness h(cfg);
  std::uint16_t port = h.start();
  WsClient page(port);
  ASSERT_TRUE(page.read());
  // The descriptor still belongs to the server. The test only shuts it down and never closes it,
  // so the number stays valid for its owner.
  int fd = listener_fd(port);
  ASSERT_GE(fd, 0);
  ::shutdown(fd, SHUT_RDWR);  // the pending accept fails: the serve task ends by itself

  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.view.server_error.has_value(); }));
  auto st = h.services->status();
  EXPECT_EQ(st.view.server_error->rfind("overlay server stopped: ", 0), 0u) << *st.view.server_error;
  EXPECT_TRUE(st.view.overlay_url.empty());
  // The base address outlives the serve task, so a filled `server_base` alone does not mean the
  // server is ready.
  EXPECT_FALSE(st.view.server_base.empty());
  EXPECT_EQ(ready_server_base(st.view).error().message(), "err.overlayNotReady");
  EXPECT_TRUE(logs.contains(log::Level::error, "overlay server stopped unexpectedly: "));

  // The page of the dead instance still gets broadcasts.
  (void)h.broadcast->send(OverlayMessage{OverlayTest{}});
  EXPECT_EQ(page.read(), R"({"type":"test"})");

  cfg.overlay_port = free_port();
  h.save(cfg);
  ASSERT_TRUE(h.services->wait_status([&](auto& s) { return s.port == cfg.overlay_port && !s.view.server_error; }));
  EXPECT_EQ(get(cfg.overlay_port, "/api/status").status, 200u);
}

}  // namespace
}  // namespace qb::server::testing
