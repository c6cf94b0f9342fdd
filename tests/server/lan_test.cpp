// Phone-remote rules with genuine LAN peers, for any user: the test binary runs again inside
// network namespaces of its own (netkit/namespaces.hpp) with two addresses on their loopback and
// a veth adapter carrying the default route, and runs the checks there. No traffic leaves them.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "log/log.hpp"
#include "netkit/namespaces.hpp"
#include "runtime/clock.hpp"
#include "settings_copies/settings_copies.hpp"
#include "support.hpp"

namespace qb::server::testing {
namespace {

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

TEST(LanPeer, RulesInsideANetworkNamespace) {
  const int rc = netkit::run_inside("LanInner",
                                    "ip link set lo up\n"
                                    "ip addr add 10.200.0.1/32 dev lo\n"
                                    "ip addr add 10.200.0.2/32 dev lo\n"
                                    // A veth pair with both ends inside: the adapter that carries the default route.
                                    "ip link add d0 type veth peer name d1\n"
                                    "ip addr add 10.200.1.5/24 dev d0\n"
                                    "ip link set d0 up\n"
                                    "ip link set d1 up\n"
                                    "ip route add default dev d0\n");
  EXPECT_EQ(rc, 0) << "the checks inside the namespaces failed (or unshare could not make them)";
}

HttpResult from_lan(std::uint16_t port, std::string method, std::string target,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpCall c;
  c.method = std::move(method);
  c.target = std::move(target);
  c.headers = std::move(headers);
  c.source_address = "10.200.0.2";
  c.server_address = "10.200.0.1";
  return http_call(port, c);
}

void remote_link_lan_peers_and_the_failure_limit() {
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

  // A rebind starts a new failure table, but not a new run: no second usage event.
  cfg.overlay_port = free_port();
  h.save(cfg);
  ASSERT_TRUE(h.services->wait_status([&](auto& s) { return s.port == cfg.overlay_port; }));
  EXPECT_EQ(from_lan(cfg.overlay_port, "GET", "/api/items").status, 401u);
  get(cfg.overlay_port, "/api/status");
  events = h.services->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "httpApi.used {}"), 1);

  // With the remote off the server is not reachable from the LAN at all.
  cfg.remote_enabled = false;
  h.save(cfg);
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return !s.view.remote_url; }));
  EXPECT_THROW(from_lan(cfg.overlay_port, "GET", "/remote"), boost::system::system_error);
}

// A blocking connection from `source` to `server`:`port` that sends nothing; -1 when it failed.
int connect_from(const char* source, const char* server, std::uint16_t port, int receive_buffer = 0) {
  return connect_held(port, receive_buffer, server, source);
}

std::size_t closed_count(const int* fds, std::size_t n) {
  std::vector<pollfd> p;
  for (std::size_t i = 0; i < n; ++i) p.push_back({fds[i], POLLIN | POLLRDHUP, 0});
  ::poll(p.data(), p.size(), 0);
  return static_cast<std::size_t>(std::count_if(p.begin(), p.end(), [](const pollfd& x) { return x.revents != 0; }));
}

void idle_lan_connections_never_lock_out_a_loopback_page() {
  constexpr std::size_t kIdle = 1100;
  constexpr rlim_t kNeed = 2 * kIdle + 256;  // both ends of every connection live here
  rlimit fds{};
  getrlimit(RLIMIT_NOFILE, &fds);
  ASSERT_GE(fds.rlim_max, kNeed) << "needs " << kNeed << " descriptors";
  fds.rlim_cur = std::max(fds.rlim_cur, kNeed);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fds), 0);

  auto cfg = Harness::default_config();
  cfg.overlay_port = free_port();
  cfg.remote_enabled = true;
  rt::ManualClock clock;  // no header deadline runs out meanwhile: only the cap closes anything
  ServerOptions options = options_on(clock);
  options.connections.grown_connections = 0;  // the LAN fills the cap as it stands
  const std::size_t lan_places = options.connections.max_connections - options.connections.loopback_reserve;
  Harness h(cfg, options);
  h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, false}};
  std::uint16_t port = h.start();

  std::vector<int> lan;  // connected from the LAN, never sent a byte
  auto connect_lan = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      lan.push_back(connect_from("10.200.0.2", "10.200.0.1", port));
      ASSERT_GE(lan.back(), 0) << i;
    }
  };
  // The LAN's share first; once it has been accepted (a request behind it is answered) and has
  // waited a second, each newcomer takes the place of the longest idle one.
  connect_lan(lan_places);
  ASSERT_EQ(get(port, "/api/status").status, 200u);
  clock.advance(options.connections.evict_idle);
  connect_lan(kIdle - lan_places);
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

void no_default_route_means_no_link() {
  ASSERT_EQ(sh("ip route del default"), 0);
  log::Capture logs;
  ServerConfig cfg = settings_copies::fresh_server_config();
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
  // Each save looks again; the warning is told once while its cause stays, and again once the
  // cause comes back after a link.
  for (const char* token : {"s4veOn3s4veOn3s4veOn3aaa", "s4veTw0s4veTw0s4veTw0bbb"}) {
    on.remote_token = token;
    h.save(on);
  }
  sh("ip route add default dev d0");
  on.remote_token = "n3wTok3nn3wTok3nn3wTok3n";
  h.save(on);
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.view.remote_url && !s.remote_error; }));
  EXPECT_EQ(logs.count(log::Level::warn, "no LAN address for phone remote: "), 1u);
  ASSERT_EQ(sh("ip route del default"), 0);
  on.remote_token = "l0stAgainl0stAgainl0stAg";
  h.save(on);
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.remote_error.has_value(); }));
  EXPECT_EQ(logs.count(log::Level::warn, "no LAN address for phone remote: "), 2u);
  sh("ip route add default dev d0");
  h.save(on);
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.view.remote_url && !s.remote_error; }));

  on.remote_enabled = false;
  h.save(on);
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.port != 0 && !s.view.remote_url && !s.remote_error; }));
}

// The status line a connection has received so far, without reading it away.
std::string status_line(int fd) {
  char buf[64];
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  const std::string got = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  return got.substr(0, got.find("\r\n"));
}

// One LAN device asking for media without reading them holds no more than its share of the
// places and of the queue (whose answers wait for a place before their first byte); what it asks
// beyond them is refused at once, and a client on this machine gets a place and its file while
// all of the device's requests stay.
void one_lan_device_takes_no_more_than_its_share_of_places() {
  auto cfg = Harness::default_config();
  cfg.overlay_port = free_port();
  cfg.remote_enabled = true;
  rt::ManualClock clock;  // nothing stalls out meanwhile: only the shares decide
  ServerOptions options = options_on(clock);
  const PlaceLimits media = options.connections.media;
  Harness h(cfg, options);
  { std::ofstream(h.services->media / "long.webm"); }
  std::filesystem::resize_file(h.services->media / "long.webm", 64u << 20);  // sparse
  { std::ofstream(h.services->media / "pic.gif"); }
  std::filesystem::resize_file(h.services->media / "pic.gif", 4u << 20);
  std::uint16_t port = h.start();

  const std::size_t held = media.per_peer + media.per_peer_waiting, extra = 8;
  const std::string request = "GET /media/long.webm?token=" + cfg.remote_token +
                              " HTTP/1.1\r\nHost: 10.200.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<int> device;
  for (std::size_t i = 0; i < held + extra; ++i) {
    device.push_back(connect_from("10.200.0.2", "10.200.0.1", port, 4096));
    ASSERT_GE(device.back(), 0) << i;
    ASSERT_EQ(::send(device.back(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  }
  auto count = [&](std::string_view status) {
    return std::count_if(device.begin(), device.end(), [&](int fd) { return status_line(fd).starts_with(status); });
  };
  ASSERT_TRUE(h.services->wait_for([&] { return count("HTTP/1.1 ") == std::ptrdiff_t(media.per_peer + extra); }, 30s));
  EXPECT_EQ(count("HTTP/1.1 200"), std::ptrdiff_t(media.per_peer));
  EXPECT_EQ(count("HTTP/1.1 503"), std::ptrdiff_t(extra));

  // A deck plug-in on this machine asks for a picture larger than a socket takes at once.
  auto picture = std::async(std::launch::async, [&] { return get(port, "/media/pic.gif"); });
  EXPECT_EQ(picture.wait_for(10s), std::future_status::ready) << "the device's requests held every place";
  std::vector<pollfd> p;
  for (int fd : device) p.push_back({fd, 0, 0});
  ::poll(p.data(), p.size(), 0);
  EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const pollfd& x) { return x.revents & (POLLERR | POLLHUP); }), 0)
      << "none of the device's answers was cut off";
  clock.advance(options.connections.write);  // lets a picture that waited come, so the test ends
  const auto got = picture.get();
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(got.body.size(), 4u << 20);
  for (int fd : device) ::close(fd);
}

// A LAN device (with the token) spending an overlay page's key is still the LAN: its requests take
// only the LAN's share of the overlay lane, and the page on this machine keeps the rest.
void a_lan_device_with_a_pages_key_takes_only_the_lans_share_of_its_lane() {
  auto cfg = Harness::default_config();
  cfg.overlay_port = free_port();
  cfg.remote_enabled = true;
  rt::ManualClock clock;  // nothing stalls out meanwhile: only the shares decide
  ServerOptions options = options_on(clock);
  options.connections.overlay_media = {.places = 8, .per_peer = 8, .lan = 2, .waiting = 16, .per_peer_waiting = 16};
  options.connections.place_wait = std::chrono::hours(1);
  options.connections.place_grace = std::chrono::hours(1);
  const rt::Duration stall = options.connections.stall;
  Harness h(cfg, options);
  h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, true}};
  { std::ofstream(h.services->media / "pic.gif"); }
  std::filesystem::resize_file(h.services->media / "pic.gif", 4u << 20);
  std::uint16_t port = h.start();
  WsClient page(port);
  ASSERT_TRUE(page.read());
  ASSERT_EQ(get(port, "/api/play/c1").status, 200u);
  const std::string key = media_key(page);
  ASSERT_EQ(key.size(), 32u);

  const std::string request = fmt::format(
      "GET /media/pic.gif HTTP/1.1\r\nHost: 10.200.0.1:{}\r\nx-trune-token: {}\r\nCookie: qbplay={}\r\n\r\n", port,
      cfg.remote_token, key);
  std::vector<int> device;
  for (int i = 0; i < 4; ++i) {
    device.push_back(connect_from("10.200.0.2", "10.200.0.1", port, 4096));
    ASSERT_GE(device.back(), 0) << i;
    ASSERT_EQ(::send(device.back(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  }
  auto count = [&](rt::Duration d) {
    const auto delays = clock.pending_delays();
    return static_cast<std::size_t>(std::count(delays.begin(), delays.end(), d));
  };
  // Two placed (held to the stall), two waiting for the LAN's share (looking again each second).
  ASSERT_TRUE(h.services->wait_for([&] { return count(stall) == 2 && count(std::chrono::seconds(1)) == 2; }, 30s))
      << count(stall) << " placed, " << count(std::chrono::seconds(1)) << " waiting";
  // The page's own request, on this machine, with the same key: placed at once.
  auto picture = std::async(std::launch::async, [&] {
    return get(port, "/media/pic.gif", {{"cookie", "qbplay=" + key}});
  });
  EXPECT_EQ(picture.wait_for(qb::testing::scaled(10s)), std::future_status::ready) << "the LAN held the page's places";
  clock.advance(options.connections.write);  // lets a picture that waited come, so the test ends
  const auto got = picture.get();
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(got.body.size(), 4u << 20);
  for (int fd : device) ::close(fd);
}

// A phone on a slow link (1.5 Mbit/s, held so by the kernel's traffic shaper) gets the card list
// of a large library whole, though sending it takes longer than the write limit.
void a_phone_on_a_slow_link_gets_the_whole_card_list() {
  auto cfg = Harness::default_config();
  cfg.overlay_port = free_port();
  cfg.remote_enabled = true;
  Harness h(cfg);
  for (int i = 0; i < 42'500; ++i)
    h.services->cards.push_back({fmt::format("3f2b7c1e-5d4a-4c8e-9b6f-{:012}", i),
                                 fmt::format("Air horn {}", i),
                                 "📯",
                                 "yellow",
                                 {"memes", "loud"},
                                 true,
                                 false});
  h.services->version = 7;
  std::uint16_t port = h.start();
  const std::size_t size = get(port, "/api/items").body.size();

  // Packets of a real link's size: the shaper holds back what is larger than its burst.
  ASSERT_EQ(sh("ip link set lo mtu 1500 && tc qdisc add dev lo root tbf rate 1500kbit burst 16kb latency 400ms"), 0);
  struct Unshape {
    ~Unshape() { sh("tc qdisc del dev lo root; ip link set lo mtu 65536"); }
  } unshape;
  const auto started = std::chrono::steady_clock::now();
  auto list = from_lan(port, "GET", "/api/items", {{"x-trune-token", cfg.remote_token}});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(list.status, 200u);
  EXPECT_EQ(list.body.size(), size);
  fmt::print("a 1.5 Mbit/s phone asked for a {}-byte card list and had {} bytes after {:.1f} s\n", size,
             list.body.size(), took);
}

[[maybe_unused]] const bool kInnerTests = netkit::register_inner_tests(
    "LanInner", __FILE__, __LINE__,
    {{"RemoteLinkLanPeersAndTheFailureLimit", &remote_link_lan_peers_and_the_failure_limit},
     {"IdleLanConnectionsNeverLockOutALoopbackPage", &idle_lan_connections_never_lock_out_a_loopback_page},
     {"NoDefaultRouteMeansNoLink", &no_default_route_means_no_link},
     {"OneLanDeviceTakesNoMoreThanItsShareOfPlaces", &one_lan_device_takes_no_more_than_its_share_of_places},
     {"ALanDeviceWithAPagesKeyTakesOnlyTheLansShareOfItsLane",
      &a_lan_device_with_a_pages_key_takes_only_the_lans_share_of_its_lane},
     {"APhoneOnASlowLinkGetsTheWholeCardList", &a_phone_on_a_slow_link_gets_the_whole_card_list}});

}  // namespace
}  // namespace qb::server::testing
