// Downloads through a real HTTP proxy (tinyproxy, open and filtering by site name) to a
// name-based origin (nginx serving two sites on one address, over http and over https with a
// certificate of a test authority that only the app trusts). The test binary runs again inside
// namespaces of its own (netkit/namespaces.hpp), for any user: the app's network, with the
// proxies on its loopback, and the origin's at 11.0.0.2, joined by a veth pair. Names come from a
// hosts file mounted over /etc/hosts there, and the proxies have one of their own. No traffic
// leaves them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "net/http_client.hpp"
#include "net/route.hpp"
#include "netkit/block_on.hpp"
#include "netkit/namespaces.hpp"
#include "netkit/netkit.hpp"
#include "runtime/runtime.hpp"
#include "testing/process.hpp"
#include "testing/temp.hpp"
#include "testing/time_scale.hpp"

namespace qb::net {
namespace {

namespace fs = std::filesystem;

constexpr const char* kShared = "QB_NET_PROXY_DIR";        // the shared folder, inside
constexpr const char* kOriginPid = "QB_NET_PROXY_ORIGIN";  // the origin server's process, inside
constexpr const char* kOrigin = "11.0.0.2";
constexpr int kOpenPort = 8888, kFilteringPort = 8889, kLoginPort = 8890,
              kStalledPort = 8891;  // the namespace is the test's own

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

// Not our child (the setup script started it), so it cannot be reaped here: gone or a zombie.
bool process_ended(pid_t pid) {
  std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

// A test authority and one certificate for both sites, signed by it.
void make_certificates(const fs::path& d) {
  const std::string q = netkit::sh_quote(d.string());
  ASSERT_EQ(
      sh("cd " + q +
         " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out "
         "ca.pem -days 2 -subj /CN=Origin-Test-CA -addext basicConstraints=critical,CA:TRUE -addext "
         "keyUsage=critical,keyCertSign,cRLSign"
         " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout site.key -out site.csr "
         "-subj /CN=media.example"
         " && printf "
         "'subjectAltName=DNS:media.example,DNS:other.example,DNS:proxyonly.example\\nextendedKeyUsage=serverAuth\\n' "
         "> ext.cnf"
         " && openssl x509 -req -in site.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out site.pem -days 2 "
         "-extfile ext.cnf"),
      0);
}

// Two sites by name on one address over http and https, and nothing for any other name, as a
// shared host serves; the media site's /to-https sends plain http on to https. One process (no
// workers: a user namespace maps one user only).
std::string nginx_conf(const fs::path& d) {
  const std::string dir = d.string(), tmp = (d / "tmp").string();
  std::string sites;
  for (const char* listen : {"80", "443 ssl"}) {
    sites += std::string("  server { listen 11.0.0.2:") + listen + " default_server; return 404; }\n";
    sites += std::string("  server { listen 11.0.0.2:") + listen +
             "; server_name media.example proxyonly.example again.example; root " + dir +
             "/media; location = /to-https { return 302 https://media.example/pic.png; } location = /to-other { "
             "return 302 $scheme://other.example/pic.png; } }\n";
    sites += std::string("  server { listen 11.0.0.2:") + listen + "; server_name other.example; root " + dir +
             "/other; }\n";
  }
  return "daemon off;\nmaster_process off;\nuser root;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
         "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log " + dir + "/access.log;\n" +
         "  client_body_temp_path " + tmp + ";\n  proxy_temp_path " + tmp + ";\n  fastcgi_temp_path " + tmp +
         ";\n  uwsgi_temp_path " + tmp + ";\n  scgi_temp_path " + tmp + ";\n  ssl_certificate " + dir +
         "/site.pem;\n  ssl_certificate_key " + dir + "/site.key;\n" + sites + "}\n";
}

// The origin, the certificates and both hosts files in `d`; the setup script that starts the
// origin's network and mounts this side's hosts file, followed by `more`.
std::string origin_setup(const fs::path& d, const std::string& more = "") {
  const std::string q = netkit::sh_quote(d.string());
  fs::create_directories(d / "media");
  fs::create_directories(d / "other");
  fs::create_directories(d / "tmp");
  testing::write_file(d / "media" / "pic.png", "the media site's picture");
  testing::write_file(d / "other" / "pic.png", "another site's picture");
  make_certificates(d);
  testing::write_file(d / "nginx.conf", nginx_conf(d));
  testing::write_file(d / "hosts",
                      "127.0.0.1 localhost\n"
                      "11.0.0.2 media.example other.example\n"
                      "11.0.0.2 mixed.example\n10.0.0.5 mixed.example\n"
                      "10.0.0.5 private.example\n"
                      "127.0.0.1 loop.example\n"
                      "11.0.0.2 rebind.example\n");
  // The proxies' own view of the names: one public name leads them to this machine's loopback;
  // some names only they resolve (as where only the proxy has a name service).
  testing::write_file(d / "proxy-hosts",
                      "127.0.0.1 localhost\n"
                      "11.0.0.2 media.example other.example\n"
                      "127.0.0.1 rebind.example\n"
                      "11.0.0.2 proxyonly.example again.example intranet printer.local\n"
                      "127.0.0.1 proxyside-lo.example\n");
  // The origin's network is held by a process of its own, told to go once it has it.
  return "ip link set lo up\n"
         "mkfifo " +
         q +
         "/origin-ready\n"
         "unshare -n sh -c 'echo > \"$0\"; exec sleep infinity' " +
         q +
         "/origin-ready &\n"
         "origin=$!\n"
         "read ready < " +
         q +
         "/origin-ready\n"
         "ip link add px0 type veth peer name px1\n"
         "ip link set px1 netns $origin\n"
         "ip addr add 11.0.0.1/24 dev px0\n"
         "ip link set px0 up\n"
         "nsenter -t $origin -n sh -c 'ip link set lo up && ip addr add 11.0.0.2/24 dev px1 && ip link set px1 up'\n"
         "nsenter -t $origin -n nginx -p " +
         q + "/ -c " + q + "/nginx.conf -e " + q +
         "/error.log &\n"
         "export " +
         kOriginPid +
         "=$!\n"
         "mount --bind " +
         q + "/hosts /etc/hosts\n" + more;
}

TEST(RealProxy, TinyproxyOpenAndFilteringToANameBasedOrigin) {
  ASSERT_TRUE(testing::on_path("tinyproxy") && testing::on_path("nginx") && testing::on_path("unshare"))
      << "tinyproxy, nginx or unshare is not installed (scripts/setup installs them)";
  testing::TempDir dir("qb-proxy");
  const fs::path d = dir.path();
  const std::string setup = origin_setup(d);
  EXPECT_EQ(netkit::run_inside("RealProxyInner", setup, {{kShared, d.string()}}), 0)
      << "the checks inside the namespaces failed (or unshare could not make them)\n"
      << testing::read_file(d / "error.log");
}

// The same, where the name servers this machine asks drop every query (as on some school, office
// and hotel networks, where only the proxy resolves names): three of them, each waited on as long
// as the resolver allows, so that only the app's own limit lets a request through in time.
TEST(RealProxy, ANameServiceThatDropsQueriesCostsAboutASecondOnce) {
  ASSERT_TRUE(testing::on_path("tinyproxy") && testing::on_path("nginx") && testing::on_path("unshare"))
      << "tinyproxy, nginx or unshare is not installed (scripts/setup installs them)";
  testing::TempDir dir("qb-proxy-dns");
  const fs::path d = dir.path();
  testing::write_file(d / "resolv.conf",
                      "nameserver 127.0.0.53\nnameserver 127.0.0.54\nnameserver 127.0.0.55\n"
                      "options timeout:30 attempts:5\n");
  const std::string setup =
      origin_setup(d, "mount --bind " + netkit::sh_quote((d / "resolv.conf").string()) + " /etc/resolv.conf\n");
  EXPECT_EQ(netkit::run_inside("SilentDnsInner", setup, {{kShared, d.string()}}), 0)
      << "the checks inside the namespaces failed (or unshare could not make them)\n"
      << testing::read_file(d / "error.log");
}

// Sets http_proxy and https_proxy for the test and restores the environment after it.
struct ProxyVariables {
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::unique_ptr<testing::ScopedEnv>> saved;
  explicit ProxyVariables(int port) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    for (const char* n : kNames) saved.push_back(std::make_unique<testing::ScopedEnv>(n, std::nullopt));
    saved.push_back(std::make_unique<testing::ScopedEnv>("http_proxy", proxy));
    saved.push_back(std::make_unique<testing::ScopedEnv>("https_proxy", proxy));
  }
};

// A tinyproxy on this namespace's loopback that resolves names by the proxies' hosts file; with
// a filter, it allows only the names the filter lists (as a school or office proxy does).
class Tinyproxy {
 public:
  // `more`: further lines of its configuration.
  Tinyproxy(const fs::path& d, int port, const std::string& allowed = "", const std::string& more = "")
      : log_(d / ("tinyproxy-" + std::to_string(port) + ".log")) {
    std::string conf = "Port " + std::to_string(port) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\nLogLevel Connect\n" + "LogFile \"" +
                       log_.string() + "\"\n" + more;
    if (!allowed.empty()) {
      testing::write_file(d / "filter", allowed + "\n");
      conf += "Filter \"" + (d / "filter").string() + "\"\nFilterDefaultDeny Yes\n";
    }
    const fs::path file = d / ("tinyproxy-" + std::to_string(port) + ".conf");
    testing::write_file(file, conf);
    pid_ = testing::spawn({"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec tinyproxy -d -c \"$1\"",
                           (d / "proxy-hosts").string(), file.string()},
                          {});
    up_ = wait_listening([&] { return child_ended(pid_); }, "127.0.0.1", port);
  }
  ~Tinyproxy() {
    ::kill(pid_, SIGCONT);
    testing::stop_pid(pid_);
  }
  bool up() const { return up_; }
  // Stopped, as a proxy that hangs: the kernel still takes connections and requests, nobody answers.
  void freeze() { ::kill(pid_, SIGSTOP); }
  std::string log() const { return testing::read_file(log_); }

 private:
  fs::path log_;
  pid_t pid_;
  bool up_ = false;
};

void named_sites_reached_refused_names_never_asked() {
  const fs::path d = std::getenv(kShared);
  Tinyproxy open(d, kOpenPort), filtering(d, kFilteringPort, "^media\\.example$");
  ASSERT_TRUE(open.up() && filtering.up()) << open.log() << filtering.log();
  // The setup started the origin without waiting: it may still be starting.
  const pid_t origin = std::atoi(std::getenv(kOriginPid));
  for (int port : {80, 443})
    ASSERT_TRUE(wait_listening([&] { return process_ended(origin); }, kOrigin, port))
        << testing::read_file(d / "error.log");

  rt::Runtime runtime{2, 2};
  HttpClient client{
      runtime,
      {.timeout = std::chrono::seconds(20), .ca_file = (d / "ca.pem").string(), .peers = {.public_only = true}}};
  auto get = [&](const std::string& url) { return netkit::block_on(runtime, client.send({.url = url})); };

  // The proxy finds the site by the request line's host, or by CONNECT's for https, whose
  // certificate is checked against the name: each name gets its own site's file. A name only the
  // proxy resolves (this side has no address for it) goes to the proxy by name all the same.
  {
    ProxyVariables env(kOpenPort);
    const std::pair<const char*, const char*> sites[] = {
        {"http://media.example/pic.png", "the media site's picture"},
        {"http://other.example/pic.png", "another site's picture"},
        {"https://media.example/pic.png", "the media site's picture"},
        {"https://other.example/pic.png", "another site's picture"},
        {"http://proxyonly.example/pic.png", "the media site's picture"},
        {"https://proxyonly.example/pic.png", "the media site's picture"},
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
    // among public ones (the proxy would pick for itself), loopback (where the proxy itself runs),
    // and local network names this side cannot resolve (an intranet's, a local domain's).
    const std::string proxy_port = std::to_string(kOpenPort);
    const std::pair<std::string, std::string> refused[] = {
        {"http://private.example/pic.png", "10.0.0.5"},
        {"https://private.example/pic.png", "10.0.0.5"},
        {"http://mixed.example/pic.png", "10.0.0.5"},
        {"https://mixed.example/pic.png", "10.0.0.5"},
        {"http://loop.example:" + proxy_port + "/", "127.0.0.1"},
        {"http://localhost:" + proxy_port + "/", "127.0.0.1"},
        {"http://127.0.0.1:" + proxy_port + "/", "127.0.0.1"},
        {"http://intranet/pic.png", "intranet is a local network name"},
        {"https://printer.local/pic.png", "printer.local is a local network name"},
    };
    for (const auto& [url, address] : refused) {
      auto r = get(url);
      ASSERT_FALSE(r) << url;
      EXPECT_TRUE(r.error().display().starts_with("error sending request for url (" + url + "): " + address))
          << r.error().display();
    }
    // A name the proxy resolves otherwise than this machine, or alone, reaches what it resolves
    // to, but with the name as Host: this app's own server, which answers only its own names,
    // refuses it; over https the certificate there is not the name's, so nothing is asked at all.
    for (const std::string name : {"rebind.example", "proxyside-lo.example"}) {
      netkit::HttpServer loopback([](netkit::HttpExchange& ex) { ex.respond(200, "loopback"); });
      const std::string misled_host = name + ":" + std::to_string(loopback.port());
      auto misled = get("http://" + misled_host + "/x");
      ASSERT_TRUE(misled) << misled.error().display();
      ASSERT_EQ(loopback.requests().size(), 1u) << name;
      EXPECT_EQ(loopback.requests()[0].header("Host"), misled_host);
      netkit::HttpServer secure([](netkit::HttpExchange& ex) { ex.respond(200, "loopback"); }, &netkit::test_tls());
      auto misled_tls = get("https://" + name + ":" + std::to_string(secure.port()) + "/x");
      EXPECT_FALSE(misled_tls) << name << ": a certificate for another name was taken";
      EXPECT_TRUE(secure.requests().empty()) << name;
    }

    const std::string log = open.log();
    for (const char* name :
         {"private.example", "mixed.example", "loop.example", "localhost", "intranet", "printer.local"})
      EXPECT_EQ(log.find(name), std::string::npos) << name << " reached the proxy:\n" << log;
    EXPECT_NE(log.find("CONNECT media.example:443"), std::string::npos) << log;
  }

  // A proxy that asks for a login answers 407, to a plain-http request and to a tunnel: the
  // proxy's refusal, never the site's answer, for a name only the proxy resolves as well.
  {
    Tinyproxy login(d, kLoginPort, "", "BasicAuth streamer secret\n");
    ASSERT_TRUE(login.up()) << login.log();
    ProxyVariables env(kLoginPort);
    for (const std::string url :
         {"http://media.example/pic.png", "https://media.example/pic.png", "http://proxyonly.example/pic.png"}) {
      auto r = get(url);
      ASSERT_FALSE(r) << url << " answered " << r->status;
      EXPECT_EQ(r.error().display(), "error sending request for url (" + url + "): the proxy needs a login");
    }
  }

  // A proxy that hangs (takes connections, answers nothing): a request ends at the connect limit,
  // not the whole one, as the proxy's, for a plain request and a tunnel alike.
  {
    Tinyproxy stalled(d, kStalledPort);
    ASSERT_TRUE(stalled.up()) << stalled.log();
    stalled.freeze();
    ProxyVariables env(kStalledPort);
    HttpClient held{runtime,
                    {.timeout = testing::scaled(std::chrono::seconds(20)),
                     .connect_timeout = std::chrono::milliseconds(500),
                     .ca_file = (d / "ca.pem").string(),
                     .peers = {.public_only = true}}};
    for (const std::string url : {"http://media.example/pic.png", "https://media.example/pic.png"}) {
      auto r = netkit::block_on(runtime, held.send({.url = url}));
      ASSERT_FALSE(r) << url << " answered " << r->status;
      EXPECT_EQ(r.error().display(),
                "error sending request for url (" + url +
                    "): the proxy did not answer within 0.5 s: http://127.0.0.1:" + std::to_string(kStalledPort))
          << r.error().display();
    }
  }

  // A proxy that allows the media site alone: its https files come, also by way of a plain http
  // link that redirects to https; the other site is refused by the proxy, also where a redirect
  // leads there, and that hop is the one the failure names.
  ProxyVariables env(kFilteringPort);
  for (const char* url : {"https://media.example/pic.png", "http://media.example/to-https"}) {
    auto got = get(url);
    ASSERT_TRUE(got) << url << ": " << got.error().display();
    EXPECT_EQ(got->status, 200u) << url;
    EXPECT_EQ(got->body, "the media site's picture") << url;
  }
  EXPECT_FALSE(get("https://other.example/pic.png")) << "the filter let another site through";
  auto filtered = get("http://media.example/to-other");
  ASSERT_TRUE(filtered) << filtered.error().display();
  EXPECT_EQ(filtered->status, 403u);
  EXPECT_EQ(filtered->url, "http://other.example/pic.png");
  auto filtered_tls = get("https://media.example/to-other");
  ASSERT_FALSE(filtered_tls) << "the filter let a redirect to another site through";
  EXPECT_TRUE(filtered_tls.error().display().starts_with(
      "error sending request for url (https://media.example/to-other): redirected to https://other.example/pic.png: "))
      << filtered_tls.error().display();
  const std::string log = filtering.log();
  EXPECT_NE(log.find("CONNECT media.example:443"), std::string::npos) << log;
}

// Name servers on this namespace's loopback that take every query and answer none; what was
// asked of them, by name.
class DroppingNameServers {
 public:
  DroppingNameServers() {
    for (const char* ip : {"127.0.0.53", "127.0.0.54", "127.0.0.55"}) {
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(53);
      ::inet_pton(AF_INET, ip, &a.sin_addr);
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) fds_.push_back(fd);
      else if (fd >= 0) ::close(fd);
    }
    ::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { take(); });
  }
  ~DroppingNameServers() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : fds_) ::close(fd);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  bool up() const { return fds_.size() == 3; }
  // The queries that named `name` so far.
  std::size_t asked(const std::string& name) {
    std::lock_guard g(mu_);
    return static_cast<std::size_t>(std::count(names_.begin(), names_.end(), name));
  }

 private:
  void take() {
    std::vector<pollfd> fds{{stop_[0], POLLIN, 0}};
    for (int fd : fds_) fds.push_back({fd, POLLIN, 0});
    unsigned char buf[512];
    while (::poll(fds.data(), fds.size(), -1) >= 0 && !(fds[0].revents & POLLIN)) {
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        std::string name;
        for (ssize_t at = 12; at < n && buf[at] != 0 && at + buf[at] < n; at += buf[at] + 1)
          name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<char*>(buf + at + 1), buf[at]);
        std::lock_guard g(mu_);
        names_.push_back(name);
      }
    }
  }
  std::vector<int> fds_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> names_;
};

// A name only the proxy resolves goes to it once the app's own short limit on the look-up here
// has run out (the client's whole limit is far shorter than the resolver's patience), and from
// then on without asking the name servers: the next name goes at once. The hosts file is still
// asked, and what it says is judged as before.
void names_go_to_the_proxy_after_a_short_wait_and_then_at_once() {
  const fs::path d = std::getenv(kShared);
  DroppingNameServers dns;
  ASSERT_TRUE(dns.up());
  Tinyproxy open(d, kOpenPort);
  ASSERT_TRUE(open.up()) << open.log();
  const pid_t origin = std::atoi(std::getenv(kOriginPid));
  ASSERT_TRUE(wait_listening([&] { return process_ended(origin); }, kOrigin, 80))
      << testing::read_file(d / "error.log");
  forget_hanging_lookups();

  rt::Runtime runtime{2, 2};
  const std::chrono::milliseconds limit = testing::scaled(std::chrono::seconds(5));
  HttpClient client{runtime, {.timeout = limit, .peers = {.public_only = true}}};
  auto get = [&](const std::string& url) { return netkit::block_on(runtime, client.send({.url = url})); };
  ProxyVariables env(kOpenPort);

  auto first = get("http://proxyonly.example/pic.png");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->body, "the media site's picture");
  EXPECT_GE(dns.asked("proxyonly.example"), 1u) << "the name servers were never asked";

  auto second = get("http://again.example/pic.png");
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->body, "the media site's picture");
  EXPECT_EQ(dns.asked("again.example"), 0u) << "the name servers were asked again on a network known to hang";

  for (const auto& [url, why] : {std::pair{"http://private.example/pic.png", "10.0.0.5"},
                                 std::pair{"http://intranet/pic.png", "intranet is a local network name"}}) {
    auto r = get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().display().starts_with(std::string("error sending request for url (") + url + "): " + why))
        << r.error().display();
  }
  auto listed = get("http://media.example/pic.png");  // in the hosts file: its address is judged and kept
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(listed->body, "the media site's picture");

  const std::string log = open.log();
  for (const char* name : {"proxyonly.example", "again.example"})
    EXPECT_NE(log.find(name), std::string::npos) << name << " never reached the proxy:\n" << log;
  for (const char* name : {"private.example", "intranet"})
    EXPECT_EQ(log.find(name), std::string::npos) << name << " reached the proxy:\n" << log;
}

[[maybe_unused]] const bool kDnsInnerTests = netkit::register_inner_tests(
    "SilentDnsInner", __FILE__, __LINE__,
    {{"NamesGoToTheProxyAfterAShortWaitAndThenAtOnce", &names_go_to_the_proxy_after_a_short_wait_and_then_at_once}});

[[maybe_unused]] const bool kInnerTests = netkit::register_inner_tests(
    "RealProxyInner", __FILE__, __LINE__,
    {{"NamedSitesReachedRefusedNamesNeverAsked", &named_sites_reached_refused_names_never_asked}});

}  // namespace
}  // namespace qb::net
