// Downloads through a real HTTP proxy (tinyproxy) to a name-based origin (nginx serving two sites
// on one address). The test makes two network namespaces joined by a veth pair (root only): the
// app's, with the proxy on its loopback, and the origin's at 11.0.0.2. Names come from a hosts
// file mounted over /etc/hosts inside the app's namespace alone, and the proxy has one of its
// own. No traffic leaves them.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "net/http_client.hpp"
#include "netkit/block_on.hpp"
#include "netkit/netkit.hpp"
#include "runtime/runtime.hpp"
#include "testing/process.hpp"
#include "testing/temp.hpp"

namespace qb::net {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInner = "QB_NET_PROXY_INNER";       // the shared folder, inside
constexpr const char* kOriginPid = "QB_NET_PROXY_ORIGIN";  // the origin server's process, inside
constexpr const char* kOrigin = "11.0.0.2";
constexpr int kProxyPort = 8888;  // the namespace is the test's own

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

bool can_connect(const char* ip, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Waits for a server that is starting, until it answers or its process has ended. `ended` tells
// whether the process is gone: a child is reaped, another process is looked up.
template <class Ended>
bool wait_listening(Ended ended, const char* ip, int port) {
  for (int i = 0; i < 3000; ++i) {
    if (can_connect(ip, port)) return true;
    if (ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool child_ended(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; }

// Not our child (the outer test started it), so it cannot be reaped here: gone or a zombie.
bool process_ended(pid_t pid) {
  std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

struct Namespaces {
  std::string app, origin;
  bool ok = false;
  Namespaces() {
    const std::string id = std::to_string(::getpid());
    app = "qbpxa" + id;
    origin = "qbpxo" + id;
    const std::string a = "ip -n " + app + " ", o = "ip -n " + origin + " ";
    ok = sh("ip netns add " + app) == 0 && sh("ip netns add " + origin) == 0 && sh(a + "link set lo up") == 0 &&
         sh(o + "link set lo up") == 0 && sh(a + "link add px0 type veth peer name px1") == 0 &&
         sh(a + "link set px1 netns " + origin) == 0 && sh(a + "addr add 11.0.0.1/24 dev px0") == 0 &&
         sh(o + "addr add 11.0.0.2/24 dev px1") == 0 && sh(a + "link set px0 up") == 0 &&
         sh(o + "link set px1 up") == 0;
  }
  ~Namespaces() {
    sh("ip netns del " + app);
    sh("ip netns del " + origin);
  }
};

TEST(RealProxy, TinyproxyToANameBasedOrigin) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
  if (std::getenv(kInner)) GTEST_SKIP() << "already inside";
  ASSERT_TRUE(testing::on_path("tinyproxy") && testing::on_path("nginx"))
      << "tinyproxy and nginx are not installed (scripts/setup installs them)";
  testing::TempDir dir("qb-proxy");
  const fs::path d = dir.path();
  fs::create_directories(d / "media");
  fs::create_directories(d / "other");
  fs::create_directories(d / "tmp");
  testing::write_file(d / "media" / "pic.png", "the media site's picture");
  testing::write_file(d / "other" / "pic.png", "another site's picture");
  // Two sites by name on one address, and nothing for any other name, as a shared host serves.
  testing::write_file(d / "nginx.conf", "daemon off;\nuser root;\nworker_processes 1;\npid " +
                                            (d / "nginx.pid").string() + ";\nerror_log " + (d / "error.log").string() +
                                            ";\nevents { worker_connections 64; }\nhttp {\n  access_log " +
                                            (d / "access.log").string() + ";\n  client_body_temp_path " +
                                            (d / "tmp").string() + ";\n  proxy_temp_path " + (d / "tmp").string() +
                                            ";\n  fastcgi_temp_path " + (d / "tmp").string() + ";\n  uwsgi_temp_path " +
                                            (d / "tmp").string() + ";\n  scgi_temp_path " + (d / "tmp").string() +
                                            ";\n  server { listen 11.0.0.2:80 default_server; return 404; }\n"
                                            "  server { listen 11.0.0.2:80; server_name media.example; root " +
                                            (d / "media").string() +
                                            "; }\n"
                                            "  server { listen 11.0.0.2:80; server_name other.example; root " +
                                            (d / "other").string() + "; }\n}\n");
  testing::write_file(d / "hosts",
                      "127.0.0.1 localhost\n"
                      "11.0.0.2 media.example other.example\n"
                      "11.0.0.2 mixed.example\n10.0.0.5 mixed.example\n"
                      "10.0.0.5 private.example\n"
                      "127.0.0.1 loop.example\n"
                      "11.0.0.2 rebind.example\n");
  // The proxy's own view of the names: one public name leads it to this machine's loopback.
  testing::write_file(d / "proxy-hosts",
                      "127.0.0.1 localhost\n"
                      "11.0.0.2 media.example other.example\n"
                      "127.0.0.1 rebind.example\n");
  ::chmod(d.c_str(), 0755);

  Namespaces ns;
  ASSERT_TRUE(ns.ok) << "cannot make the network namespaces";
  pid_t nginx = testing::spawn({"ip", "netns", "exec", ns.origin, "nginx", "-p", d.string() + "/", "-c",
                                (d / "nginx.conf").string(), "-e", (d / "error.log").string()},
                               {});
  char self[4096];
  ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  self[len] = 0;
  // `ip netns exec` gives the command a mount namespace of its own: the hosts file stays there.
  const std::string inner = "ip netns exec " + ns.app + " sh -c 'mount --bind \"$0\" /etc/hosts && exec env " + kInner +
                            "=\"$1\" " + kOriginPid + "=" + std::to_string(nginx) +
                            " \"$2\" --gtest_brief=1 --gtest_filter=RealProxyInner.*' " + (d / "hosts").string() + " " +
                            d.string() + " " + self;
  int rc = std::system(inner.c_str());
  testing::stop_pid(nginx);
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0);
}

// Sets http_proxy for the test and restores the environment after it.
struct ProxyVariables {
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::unique_ptr<testing::ScopedEnv>> saved;
  explicit ProxyVariables(const std::string& proxy) {
    for (const char* n : kNames) saved.push_back(std::make_unique<testing::ScopedEnv>(n, std::nullopt));
    saved.push_back(std::make_unique<testing::ScopedEnv>("http_proxy", proxy));
  }
};

TEST(RealProxyInner, NamedSitesReachedRefusedNamesNeverAsked) {
  const char* shared = std::getenv(kInner);
  if (!shared) GTEST_SKIP() << "runs inside the namespaces of RealProxy";
  const fs::path d = shared;
  testing::write_file(d / "tinyproxy.conf", "Port " + std::to_string(kProxyPort) +
                                                "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n"
                                                "LogLevel Connect\nLogFile \"" +
                                                (d / "tinyproxy.log").string() + "\"\nPidFile \"" +
                                                (d / "tinyproxy.pid").string() + "\"\n");
  pid_t proxy =
      testing::spawn({"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec tinyproxy -d -c \"$1\"",
                      (d / "proxy-hosts").string(), (d / "tinyproxy.conf").string()},
                     {});
  struct Stop {
    pid_t pid;
    ~Stop() { testing::stop_pid(pid); }
  } stop{proxy};
  ASSERT_TRUE(wait_listening([&] { return child_ended(proxy); }, "127.0.0.1", kProxyPort))
      << testing::read_file(d / "tinyproxy.log");
  // The outer test started the origin without waiting: it may still be starting.
  const pid_t origin = std::atoi(std::getenv(kOriginPid));
  ASSERT_TRUE(wait_listening([&] { return process_ended(origin); }, kOrigin, 80))
      << testing::read_file(d / "error.log");

  ProxyVariables env("http://127.0.0.1:" + std::to_string(kProxyPort));
  rt::Runtime runtime{2, 2};
  HttpClient client{runtime, {.timeout = std::chrono::seconds(20), .peers = {.public_only = true}}};
  auto get = [&](const std::string& url) { return netkit::block_on(runtime, client.send({.url = url})); };

  // The proxy finds the site by the request line's host: each name gets its own site's file.
  const std::pair<const char*, const char*> sites[] = {
      {"http://media.example/pic.png", "the media site's picture"},
      {"http://other.example/pic.png", "another site's picture"},
  };
  for (const auto& [url, body] : sites) {
    auto got = get(url);
    ASSERT_TRUE(got) << url << ": " << got.error().display();
    EXPECT_EQ(got->status, 200u) << url;
    EXPECT_EQ(got->body, body) << url;
  }
  auto unknown = get("http://11.0.0.2/pic.png");
  ASSERT_TRUE(unknown) << unknown.error().display();
  EXPECT_EQ(unknown->status, 404u) << "the address alone names no site";

  // Refused before the proxy hears of them: private addresses, a name with one private address
  // among public ones (the proxy would pick for itself), loopback (where the proxy itself runs).
  const std::string proxy_port = std::to_string(kProxyPort);
  const std::pair<std::string, std::string> refused[] = {
      {"http://private.example/pic.png", "10.0.0.5"},           {"http://mixed.example/pic.png", "10.0.0.5"},
      {"http://loop.example:" + proxy_port + "/", "127.0.0.1"}, {"http://localhost:" + proxy_port + "/", "127.0.0.1"},
      {"http://127.0.0.1:" + proxy_port + "/", "127.0.0.1"},
  };
  for (const auto& [url, address] : refused) {
    auto r = get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().display().starts_with("error sending request for url (" + url + "): " + address))
        << r.error().display();
  }
  // A name the proxy resolves otherwise than this machine reaches what it resolves to, but with
  // the name as Host: this app's own server, which answers only its own names, refuses it.
  netkit::HttpServer loopback([](netkit::HttpExchange& ex) { ex.respond(200, "loopback"); });
  const std::string rebind = "rebind.example:" + std::to_string(loopback.port());
  auto misled = get("http://" + rebind + "/x");
  ASSERT_TRUE(misled) << misled.error().display();
  ASSERT_EQ(loopback.requests().size(), 1u);
  EXPECT_EQ(loopback.requests()[0].header("Host"), rebind);

  const std::string log = testing::read_file(d / "tinyproxy.log");
  for (const char* name : {"private.example", "mixed.example", "loop.example", "localhost"})
    EXPECT_EQ(log.find(name), std::string::npos) << name << " reached the proxy:\n" << log;
  EXPECT_NE(log.find("media.example"), std::string::npos) << log;
}

}  // namespace
}  // namespace qb::net
