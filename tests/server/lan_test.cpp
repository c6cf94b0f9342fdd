// Phone-remote rules with genuine LAN peers: the test makes a private network namespace (root
// only) with two addresses on its loopback and a veth adapter carrying the default route, and
// runs the checks inside it. No traffic leaves the namespace.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>

#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "support.hpp"

namespace qb::server::testing {
namespace {

constexpr const char* kInner = "QB_SERVER_NETNS_INNER";

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

TEST(LanPeer, RulesInsideANetworkNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  if (std::getenv(kInner)) GTEST_SKIP() << "already inside";
  std::string ns = "qbsrv" + std::to_string(getpid());
  ASSERT_EQ(sh("ip netns add " + ns), 0);
  std::string n = "ip -n " + ns + " ";
  ASSERT_EQ(sh(n + "link set lo up"), 0);
  ASSERT_EQ(sh(n + "addr add 10.200.0.1/32 dev lo"), 0);
  ASSERT_EQ(sh(n + "addr add 10.200.0.2/32 dev lo"), 0);
  // A veth pair with both ends inside: the adapter that carries the default route.
  ASSERT_EQ(sh(n + "link add d0 type veth peer name d1"), 0);
  ASSERT_EQ(sh(n + "addr add 10.200.1.5/24 dev d0"), 0);
  ASSERT_EQ(sh(n + "link set d0 up"), 0);
  ASSERT_EQ(sh(n + "link set d1 up"), 0);
  ASSERT_EQ(sh(n + "route add default dev d0"), 0);
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  self[len] = 0;
  int rc = std::system(
      ("ip netns exec " + ns + " env " + kInner + "=1 " + self + " --gtest_brief=1 --gtest_filter='LanInner.*'")
          .c_str());
  sh("ip netns del " + ns);
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0);
}

class LanInner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kInner)) GTEST_SKIP() << "runs inside the namespace of LanPeer";
  }
  static HttpResult from_lan(std::uint16_t port, std::string method, std::string target,
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpCall c;
    c.method = std::move(method);
    c.target = std::move(target);
    c.headers = std::move(headers);
    c.source_address = "10.200.0.2";
    c.server_address = "10.200.0.1";
    return http_call(port, c);
  }
};

TEST_F(LanInner, RemoteLinkLanPeersAndTheFailureLimit) {
  auto cfg = Harness::default_config();
  cfg.overlay_port = free_port();
  cfg.remote_enabled = true;
  Harness h(cfg);
  std::uint16_t port = h.start();
  std::string port_text = std::to_string(port);
  EXPECT_EQ(h.services->status().view.remote_url,
            "http://10.200.1.5:" + port_text + "/remote?token=" + cfg.remote_token);

  // A hand-edited token is escaped in the link, and the link's token matches.
  cfg.remote_token = "a+b&c d";
  h.save(cfg);
  ASSERT_TRUE(h.services->wait_status(
      [&](auto& s) { return s.view.remote_url == "http://10.200.1.5:" + port_text + "/remote?token=a%2Bb%26c%20d"; }));
  EXPECT_EQ(from_lan(port, "GET", "/api/items?token=a%2Bb%26c%20d").status, 200u);

  EXPECT_NE(from_lan(port, "GET", "/remote").status, 401u);
  for (const char* m : {"HEAD", "POST"}) EXPECT_EQ(from_lan(port, m, "/remote").status, 401u) << m;
  EXPECT_EQ(from_lan(port, "GET", "/remote/").status, 401u);
  // Three failures so far; the 21st is refused with 429, the token still passes in between.
  for (int i = 4; i <= 20; ++i) {
    auto r = from_lan(port, "GET", "/api/items");
    ASSERT_EQ(r.status, 401u) << i;
    EXPECT_EQ(r.body, R"({"error":"missing or invalid token"})");
  }
  EXPECT_EQ(from_lan(port, "GET", "/api/items", {{"x-trune-token", cfg.remote_token}}).status, 200u);
  auto limited = from_lan(port, "GET", "/api/items");
  EXPECT_EQ(limited.status, 429u);
  EXPECT_EQ(limited.body, R"({"error":"too many failed token attempts"})");

  // The peer address is one of this machine's own (it lives on the namespace's loopback), so
  // even with the remote header and the token it is not a phone: one "httpApi.used" per run.
  EXPECT_EQ(from_lan(port, "GET", "/api/status", {{"x-trune-token", cfg.remote_token}, {"x-trune-remote", "1"}}).status,
            200u);
  get(port, "/api/status");
  auto events = h.services->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "remote.paired {}"), 0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "httpApi.used {}"), 1);

  // A rebind starts a new failure table.
  cfg.overlay_port = free_port();
  h.save(cfg);
  ASSERT_TRUE(h.services->wait_status([&](auto& s) { return s.port == cfg.overlay_port; }));
  EXPECT_EQ(from_lan(cfg.overlay_port, "GET", "/api/items").status, 401u);

  // With the remote off the server is not reachable from the LAN at all.
  cfg.remote_enabled = false;
  h.save(cfg);
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return !s.view.remote_url; }));
  EXPECT_THROW(from_lan(cfg.overlay_port, "GET", "/remote"), boost::system::system_error);
}

// A blocking connection from `source` to `server`:`port` that sends nothing; -1 when it failed.
int connect_from(const char* source, const char* server, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  ::inet_pton(AF_INET, server, &a.sin_addr);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::size_t closed_count(const int* fds, std::size_t n) {
  std::vector<pollfd> p;
  for (std::size_t i = 0; i < n; ++i) p.push_back({fds[i], POLLIN | POLLRDHUP, 0});
  ::poll(p.data(), p.size(), 0);
  return static_cast<std::size_t>(std::count_if(p.begin(), p.end(), [](const pollfd& x) { return x.revents != 0; }));
}

TEST_F(LanInner, IdleLanConnectionsNeverLockOutALoopbackPage) {
  constexpr std::size_t kIdle = 1100;
  constexpr rlim_t kNeed = 2 * kIdle + 256;  // both ends of every connection live here
  rlimit fds{};
  getrlimit(RLIMIT_NOFILE, &fds);
  if (fds.rlim_max < kNeed) GTEST_SKIP() << "needs " << kNeed << " descriptors; the hard limit is " << fds.rlim_max;
  fds.rlim_cur = std::max(fds.rlim_cur, kNeed);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fds), 0);

  auto cfg = Harness::default_config();
  cfg.overlay_port = free_port();
  cfg.remote_enabled = true;
  rt::ManualClock clock;  // no header deadline runs out meanwhile: only the cap closes anything
  ServerOptions options;
  options.connections.clock = &clock;
  options.connections.timers = &clock;
  const std::size_t lan_places = options.connections.max_connections - options.connections.loopback_reserve;
  Harness h(cfg, options);
  h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, false}};
  std::uint16_t port = h.start();

  std::vector<int> lan;  // connected from the LAN, never sent a byte
  for (std::size_t i = 0; i < kIdle; ++i) {
    lan.push_back(connect_from("10.200.0.2", "10.200.0.1", port));
    ASSERT_GE(lan.back(), 0) << i;
  }
  // The LAN's share is full: the longest idle LAN connections gave way to the newest.
  const std::size_t gone = kIdle - lan_places;
  ASSERT_TRUE(h.services->wait_for([&] { return closed_count(lan.data(), kIdle) == gone; }, 30s))
      << closed_count(lan.data(), kIdle);
  EXPECT_EQ(closed_count(lan.data(), gone), gone);

  // A page on this machine loads, connects and plays.
  EXPECT_EQ(get(port, "/overlay").status, 200u);
  WsClient page(port);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.read());  // tipUrl
  ASSERT_EQ(get(port, "/api/play/c1").body, R"({"outcome":"played"})");
  bool played = false;
  while (auto m = page.read())
    if ((played = m->rfind(R"({"type":"play")", 0) == 0)) break;
  EXPECT_TRUE(played);
  // So does a phone with the token, in the place of the longest idle LAN connection.
  EXPECT_EQ(from_lan(port, "GET", "/api/status", {{"x-trune-token", cfg.remote_token}}).status, 200u);
  EXPECT_TRUE(h.services->wait_for([&] { return closed_count(lan.data(), kIdle) == gone + 1; }));
  for (int fd : lan) ::close(fd);
}

TEST_F(LanInner, NoDefaultRouteMeansNoLink) {
  ASSERT_EQ(sh("ip route del default"), 0);
  log::Capture logs;
  ServerConfig cfg;
  cfg.remote_enabled = true;
  cfg.remote_token = "t";
  EXPECT_EQ(phone_remote_url(cfg, 7840), std::nullopt);
  EXPECT_EQ(logs.count(log::Level::warn, "no LAN address for phone remote: "), 1u);

  // The server says why there is no link, instead of leaving the window waiting for one; the
  // next look after the network is back gives the link and clears the problem.
  // Any port the kernel gives: a number picked beforehand may meet a socket the earlier tests of
  // this namespace left closing on it.
  auto on = Harness::default_config();
  on.remote_enabled = true;
  Harness h(on);
  h.start();
  auto st = h.services->status();
  EXPECT_EQ(st.view.remote_url, std::nullopt);
  EXPECT_EQ(st.remote_error, "err.remote.noNetwork");
  sh("ip route add default dev d0");
  on.remote_token = "n3wTok3nn3wTok3nn3wTok3n";
  h.save(on);
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.view.remote_url && !s.remote_error; }));

  on.remote_enabled = false;
  h.save(on);
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.port != 0 && !s.view.remote_url && !s.remote_error; }));
}

}  // namespace
}  // namespace qb::server::testing
