// The old process of an update restart: the real server listening with an overlay socket
// connected to it (the client side through the app's own WebSocket client), the log file open;
// then the restart into the executable named first on the command line, which inherits this
// process's arguments. When the restart fails it prints the error and whether the server still
// answers.
//
//   restart_probe <new executable> <log folder> [arguments the new image gets too]

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "log/log.hpp"
#include "net/http_client.hpp"
#include "net/ws_client.hpp"
#include "netkit/block_on.hpp"
#include "support.hpp"  // tests/server
#include "updater/updater.hpp"

using namespace qb;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  // Whatever the test runner left open is not ours to report.
  ::close_range(3, ~0u, 0);
  log::open_file(std::filesystem::path(argv[2]) / "quibbet.log");
  log::info("probe", "probe: started");

  server::testing::Harness h;
  auto port = h.start();
  if (port == 0) return 3;
  net::WsConnectOptions o;
  o.url = "ws://127.0.0.1:" + std::to_string(port) + "/ws";
  auto page = netkit::block_on(h.runtime, net::WsClient::connect(h.runtime, o));
  if (!page) return 4;
  if (!h.services->wait_status([](const auto& s) { return s.clients == 1; })) return 5;
  setenv("PROBE_PORT", std::to_string(port).c_str(), 1);
  // As another thread might hold at that moment (a resolver's socketpair): inheritable, so only
  // the restart itself can keep it from the new build.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 6;

  auto restarted = updater::restart_process(argv[1]);
  std::printf("%s\n", restarted.error().display().c_str());
  net::HttpClient http(h.runtime);
  auto status = http.send_blocking(
      net::HttpRequest{.method = net::Method::Get, .url = "http://127.0.0.1:" + std::to_string(port) + "/api/status"});
  std::printf("serving: %u\n", status ? status->status : 0u);
  std::fflush(stdout);
  std::_Exit(0);  // the page's socket and the server go with the process
}
