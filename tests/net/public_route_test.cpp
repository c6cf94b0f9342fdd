/*
 * Checks how requests restricted to public hosts are routed: which addresses count as public,
 * which peers a policy refuses, which proxy the environment selects, and whole downloads through a
 * proxy on loopback. The first tests call the deciding functions directly with tables of cases;
 * the later ones send real requests and read what the proxy and the target recorded. Those
 * downloads depend on process-wide environment variables, so the object that sets them must live
 * until the request has ended. Loopback is itself refused as private, so each test server has to
 * be exempted by address and port.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "net/http_client.hpp"
#include "net/peer_address.hpp"
#include "net/route.hpp"
#include "netkit/block_on.hpp"
#include "netkit/netkit.hpp"
#include "runtime/runtime.hpp"

namespace qb::net {
namespace {

using netkit::HttpExchange;
using netkit::HttpServer;

TEST(PublicIp, OnlyGloballyReachableAddressesArePublic) {
  const std::pair<const char*, bool> cases[] = {
      {"8.8.8.8", true},
      {"1.1.1.1", true},
      {"100.63.255.255", true},
      {"100.64.0.1", false},
      {"100.127.255.254", false},
      {"100.128.0.1", true},
      {"198.17.255.255", true},
      {"198.18.0.1", false},
      {"198.19.255.254", false},
      {"198.20.0.1", true},
      {"0.1.2.3", false},
      {"10.0.0.1", false},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"172.16.0.1", false},
      {"192.168.1.1", false},
      {"192.0.0.8", false},
      {"192.0.2.1", false},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"224.0.0.251", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      // IPv6 forms carrying an IPv4 address are judged by it.
      {"::ffff:100.64.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"64:ff9b::10.0.0.1", false},
      {"64:ff9b::127.0.0.1", false},
      {"64:ff9b::198.18.0.1", false},
      {"64:ff9b::8.8.8.8", true},
      {"2002:0a00:0001::1", false},
      {"2002:0808:0808::1", true},
      {"2001:4860:4860::8888", true},
      {"2606:4700::1111", true},
      {"::1", false},
      {"::", false},
      {"::10.0.0.1", false},
      {"64:ff9b:1::1", false},
      {"100::1", false},
      {"2001::1", false},
      {"2001:2::1", false},
      {"2001:10::1", false},
      {"2001:20::1", true},
      {"2001:db8::1", false},
      {"3fff::1", false},
      {"5f00::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fe80::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
      {"not an address", false},
  };
  for (auto [ip, expected] : cases) EXPECT_EQ(public_ip(ip), expected) << ip;
}

// Builds a socket address from text. Both pointers view the same zeroed storage, and the form that
// parses decides which layout is filled in; text that is neither leaves the family at 0.
sockaddr_storage socket_address(const std::string& ip, std::uint16_t port) {
  sockaddr_storage s{};
  auto* in = reinterpret_cast<sockaddr_in*>(&s);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
  if (inet_pton(AF_INET, ip.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
  } else if (inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
  }
  return s;
}

TEST(PeerRefusal, ThisMachinesOwnAddressesAreRefused) {
  // An address on one of this machine's interfaces reaches services bound to all of them.
  PeerPolicy policy{.public_only = true, .exempt = {}, .own_addresses = {"8.8.4.4", "2606:4700::1"}};
  // All three are public by the table above, so only the policy's own addresses can be the reason
  // for refusing them. The second is the IPv6 spelling of an address the policy lists as IPv4 and
  // must be recognised all the same.
  for (const char* own : {"8.8.4.4", "::ffff:8.8.4.4", "2606:4700::1"}) {
    auto a = socket_address(own, 80);
    EXPECT_NE(peer_refusal(policy, reinterpret_cast<sockaddr*>(&a)).find("is a local or private network address"),
              std::string::npos)
        << own;
  }
  // The control: a public address the policy does not list gives an empty text, which means that
  // the peer is not refused.
  auto other = socket_address("8.8.8.8", 80);
  EXPECT_EQ(peer_refusal(policy, reinterpret_cast<sockaddr*>(&other)), "");

  // Then the interfaces of the machine running the test. Their addresses are not copied into the
  // policy, yet each one must be refused.
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface may have no address, and the list also holds entries of other families, such as
    // link-layer ones.
    if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
    EXPECT_NE(peer_refusal(policy, i->ifa_addr), "") << i->ifa_name << " " << endpoint_text(i->ifa_addr);
  }
  ::freeifaddrs(list);
}

TEST(ProxyFromEnvironment, ReadsTheVariablesAsLibcurlDoes) {
  struct Case {
    const char* scheme;
    const char* host;
    std::map<std::string, std::string> env;
    std::optional<std::string> proxy;
  };
  // HTTP_PROXY in capitals is ignored for http, as libcurl does, since a CGI program can have it
  // set by a request header. A no_proxy name covers its subdomains but only at a dot:
  // "example.com" does not exempt badexample.com. An IPv6 host comes in brackets and is matched
  // without them, and an empty variable counts as no proxy.
  const Case cases[] = {
      {"http", "example.com", {{"http_proxy", "p:1"}}, "p:1"},
      {"http", "example.com", {{"HTTP_PROXY", "p:1"}}, std::nullopt},
      {"https", "example.com", {{"HTTPS_PROXY", "p:2"}, {"http_proxy", "p:1"}}, "p:2"},
      {"https", "example.com", {{"ALL_PROXY", "p:3"}}, "p:3"},
      {"http", "cdn.example.com", {{"http_proxy", "p:1"}, {"no_proxy", "other.org, .example.com"}}, std::nullopt},
      {"http", "example.com", {{"http_proxy", "p:1"}, {"NO_PROXY", "example.com"}}, std::nullopt},
      {"http", "badexample.com", {{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, "p:1"},
      {"http", "[::1]", {{"http_proxy", "p:1"}, {"no_proxy", "::1"}}, std::nullopt},
      {"http", "a.b", {{"all_proxy", "p:3"}, {"no_proxy", "*"}}, std::nullopt},
      {"http", "a.b", {{"http_proxy", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Stands in for getenv, null for an unset name, so the real environment plays no part. The
    // returned pointer refers to the case's own map, which outlives the call.
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(proxy_from_environment(c.scheme, c.host, env), c.proxy) << c.scheme << "://" << c.host;
  }
}

// The web view reads the same variables, and never sends the app's own loopback pages to a
// proxy, even when no_proxy does not name them.
TEST(WebViewProxy, FromTheEnvironmentWithLoopbackAlwaysDirect) {
  using Env = std::map<std::string, std::string>;
  // These three come first in each list of direct hosts below; entries from no_proxy are added
  // after them.
  const std::vector<std::string> loopback = {"localhost", "127.0.0.0/8", "::1"};
  auto read = [](const Env& vars) {
    return web_view_proxy([&](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    });
  };
  // Without a proxy address there is no result at all: neither an exception list alone nor an
  // empty http_proxy makes one.
  EXPECT_FALSE(read({}));
  EXPECT_FALSE(read({{"no_proxy", "a.b"}, {"http_proxy", ""}}));

  auto plain = read({{"http_proxy", "http://p:3128"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->http, "http://p:3128");
  EXPECT_FALSE(plain->https);
  EXPECT_FALSE(plain->fallback);
  EXPECT_EQ(plain->ignore_hosts, loopback);

  // ALL_PROXY becomes the fallback beside the address for https. The blank after the comma is
  // trimmed, and the comma at the end adds no empty entry.
  auto all = read({{"ALL_PROXY", "socks5://s:1080"}, {"HTTPS_PROXY", "http://t:8080"}, {"NO_PROXY", "a.b, .c.d,"}});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->fallback, "socks5://s:1080");
  EXPECT_EQ(all->https, "http://t:8080");
  EXPECT_EQ(all->ignore_hosts, (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1", "a.b", ".c.d"}));

  // Here a result exists but holds no proxy, which differs from the missing result for an
  // environment that says nothing.
  auto none = read({{"http_proxy", "http://p:3128"}, {"no_proxy", "*"}});
  ASSERT_TRUE(none) << "every host directly is still a choice the desktop's settings must not override";
  EXPECT_FALSE(none->http || none->https || none->fallback);
}

// Sets the proxy variables for one test and restores the environment after it.
struct ProxyEnvironment {
  // HTTP_PROXY is not among them because it is not read for http, as the cases above show.
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  // An empty optional stands for a variable that was not set, so restoring can tell that from one
  // set to an empty text.
  std::map<std::string, std::optional<std::string>> saved;
  // Clears every listed variable before setting its own, so that settings of the machine running
  // the test, a NO_PROXY for instance, cannot change the route.
  ProxyEnvironment(const std::string& proxy, const std::string& no_proxy = "") {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      // The value is copied before the variable is removed, as the pointer from getenv need not
      // stay valid after that.
      saved[n] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(n);
    }
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("https_proxy", proxy.c_str(), 1);
    // Without an exception list the variable stays unset.
    if (!no_proxy.empty()) ::setenv("no_proxy", no_proxy.c_str(), 1);
  }
  // Runs on an early return from a failed ASSERT as well, so later tests find the environment as
  // it was.
  ~ProxyEnvironment() {
    for (const auto& [n, v] : saved) {
      if (v) ::setenv(n.c_str(), v->c_str(), 1);
      else ::unsetenv(n.c_str());
    }
  }
};

// The order of the members matters: they are initialised as declared, the exempted address needs
// the target's port, and the client needs both that address and the runtime.
struct ProxiedDownload : ::testing::Test {
  rt::Runtime runtime{2, 2};
  // The test's own loopback server stands for a public host.
  HttpServer target{[](HttpExchange& ex) {
    // One redirect leads to a private address and the other stays on this server; any other path
    // is answered directly.
    if (ex.request().target == "/moved-inside") ex.redirect(302, "http://10.0.0.1/secret");
    else if (ex.request().target == "/moved") ex.redirect(302, "/clip.mp3");
    else ex.respond(200, "media");
  }};
  netkit::ConnectProxy proxy;
  const std::string public_peer = "127.0.0.1:" + std::to_string(target.port());
  HttpClient client{runtime,
                    {.timeout = std::chrono::seconds(20),
                     .peers = {.public_only = true, .exempt = {public_peer}, .own_addresses = {}}}};
  Result<HttpResponse> get(const std::string& url) { return netkit::block_on(runtime, client.send({.url = url})); }
};

TEST_F(ProxiedDownload, PublicTargetsGoThroughTheProxyPrivateOnesNeverReachIt) {
  // The fixture built its client before these variables were set, so the proxy has to be looked up
  // when a request is sent.
  ProxyEnvironment env(proxy.url());
  auto ok = get(target.url("/clip.mp3"));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->body, "media");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // Plain http in absolute form (many proxies tunnel only to TLS ports), for the address judged.
  EXPECT_EQ(proxy.requests()[0].method, "GET");
  EXPECT_EQ(proxy.requests()[0].target, target.url("/clip.mp3"));

  // Nobody listens on this port. A request that was wrongly let through would fail with another
  // text than the refusal expected below.
  const std::string closed = std::to_string(netkit::closed_port());
  const std::pair<std::string, std::string> refused[] = {
      {"http://10.0.0.1/clip.mp3", "10.0.0.1"},
      {"https://127.0.0.1:" + closed + "/x", "127.0.0.1"},
      {"http://100.64.0.1/x", "100.64.0.1"},
      {"http://198.18.0.1/x", "198.18.0.1"},
      {"http://[64:ff9b::a00:1]/x", "[64:ff9b::a00:1]"},
      {"http://[::1]:" + std::to_string(target.port()) + "/x", "[::1]"},
      {"http://localhost:" + closed + "/x", ""},
      {target.url("/moved-inside"), "redirected to http://10.0.0.1/secret: 10.0.0.1"},
  };
  for (const auto& [url, address] : refused) {
    auto r = get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().display().starts_with("error sending request for url (" + url + "): " + address))
        << r.error().display();
    EXPECT_NE(r.error().display().find("is a local or private network address"), std::string::npos)
        << r.error().display();
  }
  // The redirect's first hop went through the proxy; nothing private was asked of it.
  ASSERT_EQ(proxy.requests().size(), 2u);
  EXPECT_EQ(proxy.requests()[1].target, target.url("/moved-inside"));
}

// A proxy routes plain http by the request line: it names the host, every address of which was
// judged, and a relative redirect stays with the name.
TEST_F(ProxiedDownload, PlainHttpNamesTheHostInTheRequestLine) {
  ProxyEnvironment env(proxy.url());
  const std::string port = std::to_string(target.port());
  // Where localhost also names ::1, that address must pass as well.
  HttpClient by_name{runtime,
                     {.timeout = std::chrono::seconds(20),
                      .peers = {.public_only = true, .exempt = {public_peer, "[::1]:" + port}, .own_addresses = {}}}};
  // The path redirects to the relative address /clip.mp3, so the name has to be carried over from
  // the first request.
  auto ok = netkit::block_on(runtime, by_name.send({.url = "http://localhost:" + port + "/moved"}));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->body, "media");
  EXPECT_EQ(ok->url, "http://localhost:" + port + "/clip.mp3");
  const auto asked = proxy.requests();
  ASSERT_EQ(asked.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(asked[i].method, "GET");
    EXPECT_EQ(asked[i].target, "http://localhost:" + port + (i == 0 ? "/moved" : "/clip.mp3"));
    EXPECT_EQ(asked[i].header("Host"), "localhost:" + port);
  }
  // The target sees the name in Host as well, not the address that was judged.
  EXPECT_EQ(target.requests().at(0).header("Host"), "localhost:" + port);
}

// Https tunnels by name, as filtering proxies judge CONNECT by it; the certificate is checked
// against that name.
TEST_F(ProxiedDownload, HttpsIsTunnelledByName) {
  // Needs a client of its own: the fixture's knows neither the test authority nor this server's
  // port.
  HttpServer secure([](HttpExchange& ex) { ex.respond(200, "secure"); }, &netkit::test_tls());
  const std::string port = std::to_string(secure.port());
  HttpClient tls_client{
      runtime,
      {.timeout = std::chrono::seconds(20),
       .ca_file = netkit::test_tls().ca_cert.string(),
       .peers = {.public_only = true, .exempt = {"127.0.0.1:" + port, "[::1]:" + port}, .own_addresses = {}}}};
  ProxyEnvironment env(proxy.url());
  auto ok = netkit::block_on(runtime, tls_client.send({.url = "https://localhost:" + port + "/x"}));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->body, "secure");
  // One entry only: the request for /x travels encrypted inside the tunnel, where the proxy cannot
  // read it.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.requests()[0].target, "localhost:" + port);
}

TEST_F(ProxiedDownload, HostsTheEnvironmentExcludesAreFetchedDirectly) {
  // The target's host is in the exception list while a proxy is set, so the empty record at the
  // end shows that the list was obeyed.
  ProxyEnvironment env(proxy.url(), "127.0.0.1");
  auto ok = get(target.url("/clip.mp3"));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->body, "media");
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace qb::net
