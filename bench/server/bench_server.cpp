// Latency from GET /api/play/{id} to the "play" message on an overlay socket (p50, p99 over 2 000
// plays) and /api/status throughput under wrk, each beside a bare Beast server that answers a
// GET and pushes one WebSocket message: the floor. Prints the ratio to the floor.
//
// Run: build/<dir>/bench/server/bench_server   (wrk must be installed for the throughput part)

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/support.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono;
using qb::server::testing::Harness;
using qb::server::testing::WsClient;

namespace {

constexpr int kPlays = 2000;

// The floor: GET answers a small JSON body and pushes one message to every connected socket.
class BareServer {
 public:
  BareServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io_, accept(), asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~BareServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  using Ws = websocket::stream<beast::tcp_stream>;
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, s] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      s.set_option(tcp::no_delay(true));
      asio::co_spawn(io_, session(std::move(s)), asio::detached);
    }
  }
  asio::awaitable<void> session(tcp::socket s) {
    beast::tcp_stream stream(std::move(s));
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      auto [ec, n] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      if (websocket::is_upgrade(req)) {
        auto ws = std::make_shared<Ws>(std::move(stream));
        co_await ws->async_accept(req, asio::as_tuple(asio::use_awaitable));
        {
          std::lock_guard g(mu_);
          sockets_.push_back(ws);
        }
        beast::flat_buffer b;
        co_await ws->async_read(b, asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      std::vector<std::shared_ptr<Ws>> sockets;
      {
        std::lock_guard g(mu_);
        sockets = sockets_;
      }
      static const std::string msg = R"({"type":"play","playId":"p1","itemId":"c1","itemName":"Air Horn"})";
      for (auto& ws : sockets) {
        ws->text(true);
        co_await ws->async_write(asio::buffer(msg), asio::as_tuple(asio::use_awaitable));
      }
      http::response<http::string_body> res{http::status::ok, 11};
      res.set(http::field::content_type, "application/json");
      res.body() = R"({"ok":true,"paused":false})";
      res.prepare_payload();
      res.keep_alive(req.keep_alive());
      co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    }
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Ws>> sockets_;
};

struct Latency {
  double p50_us, p99_us;
};

// GET on one keep-alive connection, then wait for the message on the socket.
Latency measure(std::uint16_t port, const std::string& target, bool greeted) {
  WsClient page(port);
  if (greeted) page.read(std::chrono::milliseconds(2000));  // the real server sends tipUrl first
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  stream.socket().set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  std::vector<double> us;
  for (int i = 0; i < kPlays; ++i) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    auto t0 = steady_clock::now();
    http::write(stream, req);
    auto m = page.read(std::chrono::milliseconds(2000));
    auto t1 = steady_clock::now();
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    if (!m) {
      std::fprintf(stderr, "no message for play %d\n", i);
      continue;
    }
    us.push_back(duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

double wrk_rps(std::uint16_t port, const std::string& path) {
  std::string cmd = "wrk -t2 -c32 -d3s -H 'Host: 127.0.0.1:" + std::to_string(port) + "' http://127.0.0.1:" +
                    std::to_string(port) + path + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char line[512];
  double rps = 0;
  while (fgets(line, sizeof line, p))
    if (std::sscanf(line, "Requests/sec: %lf", &rps) == 1) break;
  pclose(p);
  return rps;
}

}  // namespace

int main() {
  Latency floor_lat, server_lat;
  double floor_rps = 0, server_rps = 0;
  {
    BareServer bare;
    floor_lat = measure(bare.port(), "/play", false);
    floor_rps = wrk_rps(bare.port(), "/status");
  }
  {
    Harness h;
    h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, false}};
    std::uint16_t port = h.start();
    server_lat = measure(port, "/api/play/c1", true);
    server_rps = wrk_rps(port, "/api/status");
  }
  std::printf("play -> overlay message latency over %d plays\n", kPlays);
  std::printf("  bare Beast floor: p50 %.1f us, p99 %.1f us\n", floor_lat.p50_us, floor_lat.p99_us);
  std::printf("  local server:     p50 %.1f us, p99 %.1f us\n", server_lat.p50_us, server_lat.p99_us);
  std::printf("  ratio to floor:   p50 %.2fx (target <= 1.5x), p99 %.2fx\n", server_lat.p50_us / floor_lat.p50_us,
              server_lat.p99_us / floor_lat.p99_us);
  if (floor_rps > 0 && server_rps > 0) {
    std::printf("/api/status throughput (wrk -t2 -c32 -d3s)\n");
    std::printf("  bare Beast floor: %.0f req/s\n  local server:     %.0f req/s\n  ratio to floor:   %.2fx\n",
                floor_rps, server_rps, server_rps / floor_rps);
  } else {
    std::printf("/api/status throughput: wrk not available\n");
  }
  return 0;
}
