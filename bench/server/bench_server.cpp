// Latency from GET /api/play/{id} to the "play" message on an overlay socket (p50, p99 over 2 000
// plays) and /api/status throughput under wrk, each beside a bare Beast server that answers a
// GET and pushes one WebSocket message: the floor. The local server runs with the application's
// own store, engine and status hub, once with a one-card library and once with 10 000 cards.
// Prints the ratios to the floor and of the large library to the small one.
//
// Not a test: run by hand on an idle machine (figures on a busy one are rough):
//   scripts/build --target bench_server && build/main/bench/server/bench_server
// wrk must be installed for the throughput part.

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

#include "engine/engine.hpp"
#include "lib/app_server.hpp"
#include "server/support.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/internal.hpp"
#include "store/data/store.hpp"
#include "testing/temp.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono;
using qb::server::testing::WsClient;

namespace {

constexpr int kPlays = 2000;

// The floor: GET answers a small JSON body and pushes one message to every connected socket.
class BareServer {
 public:
  BareServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io_, accept(), asio::detached);
    // One loop thread, as the local server's network loop.
    threads_.emplace_back([this] { io_.run(); });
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
        // A greeting once registered, as the real server's tip link: the client starts after it.
        // On the one loop thread this write has ended before the next request is read, so no
        // push overlaps it.
        static const std::string hello = R"({"type":"tipUrl","url":""})";
        ws->text(true);
        co_await ws->async_write(asio::buffer(hello), asio::as_tuple(asio::use_awaitable));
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

// Windows and the activity log are not there: events go nowhere.
class NoWindows final : public qb::status::EventSink {
 public:
  qb::Result<void> emit(std::string_view, std::string) override { return {}; }
  qb::Result<void> emit_to(std::string_view, std::string_view, std::string) override { return {}; }
};

// The application's store (in a temporary folder), engine, status hub and local server, wired as
// setup wires them, with `cards` cards in the library; the card to play is "card-0".
class App {
 public:
  explicit App(int cards) : dir_("qb-bench-server") {
    std::vector<qb::Item> items;
    for (int i = 0; i < cards; ++i) {
      qb::Item it;
      it.id = "card-" + std::to_string(i);
      it.name = "Card number " + std::to_string(i);
      it.tags = {"meme", "loud"};
      it.sound = qb::SoundSpec{it.id + ".mp3", 1.0f, 0.0f, 0, std::nullopt, 1200};
      it.visual.emplace();
      it.visual->source = qb::visual_source::File{it.id + ".gif", qb::MediaKind::Image};
      it.created_at = 1'700'000'000'000 + i;
      items.push_back(std::move(it));
    }
    std::filesystem::create_directories(dir_.path());
    qb::testing::write_file(dir_.path() / "library.json", *qb::store::library_file_text(items));
    auto store = qb::store::store_open(dir_.path()).value();
    (void)qb::store::modify_settings(*store, [](qb::Settings& s) {
      s.overlay_port = qb::server::testing::free_port();
      s.audio.monitor = false;
    });
    state_ = std::make_shared<qb::AppState>();
    state_->store = store;
    state_->status = std::make_shared<qb::status::StatusHub>(std::make_shared<NoWindows>());
    state_->overlay_tx = std::make_shared<qb::OverlayBroadcast>(qb::make_overlay_broadcast());
    state_->runtime = &runtime_;
    qb::engine::EnginePorts ports;
    ports.store = store;
    ports.status = state_->status;
    ports.overlay = *state_->overlay_tx;
    ports.events = std::make_shared<NoWindows>();
    ports.timers = &runtime_.timers();
    ports.blocking = [this](std::function<void()> job) { runtime_.spawn_blocking(std::move(job)); };
    state_->engine = qb::engine::engine_new(std::move(ports));
    server_ = std::make_unique<qb::server::OverlayServer>(runtime_, qb::app::server_deps(state_));
    server_->start();
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      auto base = qb::status::status_snapshot(*state_->status).server_base;
      if (!base.empty()) port_ = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
      else std::this_thread::sleep_for(milliseconds(10));
    }
  }
  ~App() {
    server_->stop();
    server_.reset();
    runtime_.shutdown();
  }
  std::uint16_t port() const { return port_; }

 private:
  qb::rt::Runtime runtime_;
  qb::testing::TempDir dir_;
  std::shared_ptr<qb::AppState> state_;
  std::unique_ptr<qb::server::OverlayServer> server_;
  std::uint16_t port_ = 0;
};

struct Latency {
  double p50_us = 0, p99_us = 0;
};

// GET on one keep-alive connection, then wait for the message on the socket. The real server's
// page is told "ended" after each play (outside the timing), as a page does.
Latency measure(std::uint16_t port, const std::string& target, bool real) {
  WsClient page(port);
  page.read(std::chrono::milliseconds(2000));  // both servers greet the page once it is registered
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
    if (!m || m->find(R"("type":"play")") == std::string::npos) {
      std::fprintf(stderr, "no play message for play %d: %s\n", i, res.body().c_str());
      continue;
    }
    us.push_back(duration<double, std::micro>(t1 - t0).count());
    if (real) {
      auto at = m->find(R"("playId":")");
      std::string id = m->substr(at + 10, m->find('"', at + 10) - at - 10);
      page.send(R"({"type":"ended","playId":")" + id + R"("})");
    }
  }
  if (us.empty()) return {};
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

struct Run {
  Latency latency;
  double rps = 0;
};

void print_run(const char* name, const Run& run, const Run& floor) {
  std::printf("  %-24s p50 %7.1f us  p99 %7.1f us", name, run.latency.p50_us, run.latency.p99_us);
  if (floor.latency.p50_us > 0 && run.latency.p50_us > 0 && &run != &floor)
    std::printf("   (%.2fx, %.2fx of the floor)", run.latency.p50_us / floor.latency.p50_us,
                run.latency.p99_us / floor.latency.p99_us);
  std::printf("\n");
}

void print_rps(const char* name, const Run& run, const Run& floor) {
  std::printf("  %-24s %8.0f req/s", name, run.rps);
  if (floor.rps > 0 && &run != &floor) std::printf("   (%.2fx of the floor)", run.rps / floor.rps);
  std::printf("\n");
}

}  // namespace

int main() {
  Run floor, one, many;
  {
    BareServer bare;
    floor.latency = measure(bare.port(), "/play", false);
    floor.rps = wrk_rps(bare.port(), "/status");
  }
  {
    App app(1);
    one.latency = measure(app.port(), "/api/play/card-0", true);
    one.rps = wrk_rps(app.port(), "/api/status");
  }
  {
    App app(10000);
    many.latency = measure(app.port(), "/api/play/card-0", true);
    many.rps = wrk_rps(app.port(), "/api/status");
  }
  std::printf("GET /api/play -> \"play\" message on an overlay socket, %d plays (target <= 1.5x)\n", kPlays);
  print_run("bare Beast floor:", floor, floor);
  print_run("app, 1 card:", one, floor);
  print_run("app, 10 000 cards:", many, floor);
  if (one.latency.p50_us > 0)
    std::printf("  10 000 cards / 1 card:    p50 %.2fx (target <= 1.5x)\n", many.latency.p50_us / one.latency.p50_us);
  if (floor.rps > 0) {
    std::printf("/api/status throughput, wrk -t2 -c32 -d3s (target >= 0.7x)\n");
    print_rps("bare Beast floor:", floor, floor);
    print_rps("app, 1 card:", one, floor);
    print_rps("app, 10 000 cards:", many, floor);
  } else {
    std::printf("/api/status throughput: wrk not available\n");
  }
  return 0;
}
