// Latency from GET /api/play/{id} to the "play" message on an overlay socket and /api/status
// throughput under wrk, each against a bare Beast server that answers a GET and pushes one
// WebSocket message: the floor. The local server runs with the application's own store, engine
// and status hub, once with a one-card library and once with 10 000 cards, and its window events
// go where the application's go: through the windows' batching sink, serialised as the host does
// and handed to a GLib main loop.
//
// The machine's speed drifts (other work, frequency, scheduling), so one floor measured once says
// little: every round measures the floor and both libraries in short runs in a new random order,
// each figure is divided by its own round's floor, and the min and median of those ratios are
// printed.
//
//   scripts/build --target bench_server && build/main/bench/server/bench_server [rounds]
// wrk must be installed for the throughput part. Two other modes serve bench/server/real_app.sh,
// which measures the application itself from outside:
//   bench_server --write-folder DIR CARDS PORT
//                                   a data folder for the application
//   bench_server --floor            serves the floor, prints its port, ends at end of input
//   bench_server --client PORT PATH PLAYS [ended]
//                                   measures one run against a server, prints "p50 p99" in us
//   bench_server --profile floor|CARDS PLAYS
//                                   one server alone, for a profiler; prints each thread's CPU
//                                   time and context switches per play
//   bench_server --after-edit [ROUNDS]
//                                   the first play after a start and after each library edit,
//                                   10 000 cards, by id and by name
//   bench_server --card-list-flood [READERS]
//                                   a new overlay page's stage and /api/status while READERS
//                                   clients (900) ask for the card list of 60 000 cards and
//                                   read nothing, against the same with no such clients
//   bench_server --body-flood [HOLDERS]
//                                   a new overlay page's stage and /api/status while HOLDERS
//                                   (8 400) connections announce a body and send none
//   bench_server --by-name [ROUNDS]
//                                   plays by name against plays by id at 60 000 cards, the name
//                                   that of the last card (the far end of a scan), in paired
//                                   rounds: each round's by-name p50 and p99 over its by-id ones
//   bench_server --reopen-flood [SECONDS]
//                                   the network thread's CPU while a program reopens every
//                                   connection the server closes at a cap of 64, against the
//                                   same when any idle connection gives way (on the 15-core
//                                   machine: 4.3 % of a core at 330 reopens/s, against 78.8 %
//                                   at 19 000/s)
//   bench_server --reopen-idle [HOLDERS]
//                                   /api/status while HOLDERS (2 500) silent connections
//                                   reopen the moment they are closed, the cap fitted to the
//                                   descriptor limit against a fixed 1 024 (on the 15-core
//                                   machine at a limit of 20 000: p50 0.66 ms at 1.4 % of a
//                                   core, against 138 ms at 98 % and 10 500 reopens/s)

#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/control.hpp"
#include "engine/engine.hpp"
#include "json/write.hpp"
#include "server/descriptors.hpp"
#include "server/support.hpp"
#include "shell/app_server.hpp"
#include "state/app_state.hpp"
#include "status/coalescing_sink.hpp"
#include "status/hub.hpp"
#include "store/data/file_text.hpp"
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

constexpr int kPlaysPerRound = 400;
constexpr int kPlaysPerRun = 50;
constexpr auto kQuietGap = std::chrono::milliseconds(20);
constexpr int kDefaultRounds = 10;

// The floor: GET answers a small JSON body and pushes one message to every connected socket.
class BareServer {
 public:
  BareServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io_, accept(), asio::detached);
    // One loop thread, as the local server's network loop.
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "floor-net");
      io_.run();
    });
  }
  ~BareServer() {
    io_.stop();
    thread_.join();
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
        sockets_.push_back(ws);
        // A greeting once registered, as the real server's tip link: the client starts after it.
        static const std::string hello = R"({"type":"tipUrl","url":""})";
        ws->text(true);
        co_await ws->async_write(asio::buffer(hello), asio::as_tuple(asio::use_awaitable));
        beast::flat_buffer b;
        co_await ws->async_read(b, asio::as_tuple(asio::use_awaitable));
        std::erase(sockets_, ws);
        co_return;
      }
      // On the one loop thread: the socket list needs no lock, and no push overlaps another.
      // Only a play pushes: a page that is not reading would otherwise fill up with the
      // throughput run's messages and stall it, and the next play would find a stale message.
      static const std::string msg = R"({"type":"play","playId":"p1","itemId":"c1","itemName":"Air Horn"})";
      auto sockets = req.target() == "/play" ? sockets_ : decltype(sockets_){};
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
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::shared_ptr<Ws>> sockets_;
};

// The windows as the application's host drives them: each batch of events is made into the
// script a web view would run and handed to a GLib main loop on a thread of its own, whose
// context lock the handing thread takes as the real host's does.
class GlibWindows final : public qb::status::EventSink {
 public:
  GlibWindows() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "glib-windows");
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~GlibWindows() override {
    invoke([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  qb::Result<void> emit(std::string_view event, std::string payload) override {
    return emit_all({qb::status::WindowEvent{std::nullopt, std::string(event), std::move(payload)}});
  }
  qb::Result<void> emit_to(std::string_view window, std::string_view event, std::string payload) override {
    return emit_all({qb::status::WindowEvent{std::string(window), std::string(event), std::move(payload)}});
  }
  qb::Result<void> emit_all(std::vector<qb::status::WindowEvent> events) override {
    invoke([this, events = std::move(events)] {
      for (const auto& e : events) {
        std::string js = "window.__quibbet&&window.__quibbet.__event(";
        qb::json::append_string(js, e.name);
        js += "," + (e.payload.empty() ? std::string("null") : e.payload) + ")";
        bytes_ += js.size();  // what a web view would be given
      }
    });
    return {};
  }

 private:
  template <class F>
  void invoke(F f) {
    auto* p = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          (*static_cast<std::function<void()>*>(d))();
          return G_SOURCE_REMOVE;
        },
        p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  }
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::size_t bytes_ = 0;  // on the loop's thread
};

// A data folder of `cards` cards ("card-0", "card-1", ...) and their media files, whose settings serve the overlay on
// `port` with no monitor route, so a play touches no sound device.
std::shared_ptr<qb::store::Store> write_folder(const std::filesystem::path& dir, int cards, std::uint16_t port) {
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
  std::filesystem::create_directories(dir);
  qb::testing::write_file(dir / "library.json", *qb::store::library_file_text(items));
  auto store = qb::store::store_open(dir).value();
  // A card whose files are gone (or empty) plays as an error: every card gets its files.
  for (const auto& it : items)
    for (const auto& file : {it.id + ".mp3", it.id + ".gif"}) qb::testing::write_file(store->media_dir() / file, "x");
  (void)qb::store::modify_settings(*store, [port](qb::Settings& s) {
    s.overlay_port = port;
    s.audio.monitor = false;
  });
  return store;
}

// The application's store (in a temporary folder), engine, status hub and local server, wired as
// setup wires them, with `cards` cards in the library; the card to play is "card-0".
class App {
 public:
  explicit App(int cards, qb::server::ServerOptions options = {}) : dir_("qb-bench-server") {
    auto store = write_folder(dir_.path(), cards, qb::server::testing::free_port());
    auto windows =
        std::make_shared<qb::status::CoalescingEventSink>(glib_, qb::rt::SystemClock::instance(), runtime_.timers());
    state_ = std::make_shared<qb::AppState>();
    state_->store = store;
    state_->status = std::make_shared<qb::status::StatusHub>(windows);
    state_->overlay_tx = std::make_shared<qb::OverlayBroadcast>(qb::make_overlay_broadcast());
    state_->runtime = &runtime_;
    qb::engine::EnginePorts ports;
    ports.store = store;
    ports.status = state_->status;
    ports.overlay = *state_->overlay_tx;
    ports.events = windows;
    ports.timers = &runtime_.timers();
    ports.blocking = [this](std::function<void()> job) { runtime_.spawn_blocking(std::move(job)); };
    state_->engine = qb::engine::engine_new(std::move(ports));
    state_->plays = qb::engine::play_control_new(state_->engine);
    server_ = std::make_unique<qb::server::OverlayServer>(runtime_, qb::shell::server_deps(state_), options);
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
  qb::store::Store& store() { return *state_->store; }

 private:
  std::shared_ptr<GlibWindows> glib_ = std::make_shared<GlibWindows>();
  qb::rt::Runtime runtime_;
  qb::testing::TempDir dir_;
  std::shared_ptr<qb::AppState> state_;
  std::unique_ptr<qb::server::OverlayServer> server_;
  std::uint16_t port_ = 0;
};

struct Latency {
  double p50_us = 0, p99_us = 0;
};

// One server's page and API connection: a play is a GET on the keep-alive connection, timed
// until the message arrives on the page's socket. The real server's page says "ended" after each
// play (outside the timing), as a page does.
class Player {
 public:
  Player(std::uint16_t port, std::string target, bool ended)
      : page_(port), stream_(io_), target_(std::move(target)), host_("127.0.0.1:" + std::to_string(port)),
        ended_(ended) {
    page_.read(std::chrono::milliseconds(2000));  // both servers greet the page once it is registered
    stream_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    stream_.socket().set_option(tcp::no_delay(true));
  }
  // Microseconds, or none when no play message came.
  std::optional<double> play() { return play(target_); }
  std::optional<double> play(const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host_);
    auto t0 = steady_clock::now();
    http::write(stream_, req);
    auto m = page_.read(std::chrono::milliseconds(2000));
    // The application may send the page its own messages meanwhile (a "stage" after a settings
    // save, a new tip link): they are not the play's.
    while (m && m->find(R"("type":"play")") == std::string::npos) m = page_.read(std::chrono::milliseconds(2000));
    auto t1 = steady_clock::now();
    http::response<http::string_body> res;
    http::read(stream_, buffer_, res);
    if (!m || m->find(R"("type":"play")") == std::string::npos) {
      std::fprintf(stderr, "no play message: %s\n", res.body().c_str());
      return std::nullopt;
    }
    if (ended_) {
      auto at = m->find(R"("playId":")");
      std::string id = m->substr(at + 10, m->find('"', at + 10) - at - 10);
      page_.send(R"({"type":"ended","playId":")" + id + R"("})");
    }
    return duration<double, std::micro>(t1 - t0).count();
  }

 private:
  WsClient page_;
  asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string target_, host_;
  bool ended_;
};

Latency percentiles(std::vector<double> us) {
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

Latency measure(std::uint16_t port, const std::string& target, bool ended, int plays = kPlaysPerRound) {
  Player player(port, target, ended);
  std::vector<double> us;
  for (int i = 0; i < plays; ++i)
    if (auto t = player.play()) us.push_back(*t);
  return percentiles(std::move(us));
}

double wrk_rps(std::uint16_t port, const std::string& path) {
  // QB_BENCH_CLIENT_CPUS keeps wrk off the servers' cores (they share this process's).
  const char* cpus = std::getenv("QB_BENCH_CLIENT_CPUS");
  std::string cmd = (cpus ? std::string("taskset -c ") + cpus + " " : std::string()) +
                    "wrk -t2 -c32 -d1s -H 'Host: 127.0.0.1:" + std::to_string(port) +
                    "' http://127.0.0.1:" + std::to_string(port) + path + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char line[512];
  double rps = 0;
  while (fgets(line, sizeof line, p))
    if (std::sscanf(line, "Requests/sec: %lf", &rps) == 1) break;
  pclose(p);
  return rps;
}

struct Spread {
  double min = 0, median = 0;
};
Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

// One round's figures of one server.
struct Figures {
  Latency latency;
  double rps = 0;
};

enum Who { Floor, One, Many };

void print_latency(const std::vector<std::array<Figures, 3>>& figures) {
  const int rounds = static_cast<int>(figures.size());
  std::printf(
      "GET /api/play -> \"play\" message on an overlay socket: %d rounds of %d plays, each against its own\n"
      "round's bare Beast floor, taking turns in runs of %d (targets: p50 <= 1.5x, p99 <= 2x)\n",
      rounds, kPlaysPerRound, kPlaysPerRun);
  std::vector<double> floor_p50, floor_p99;
  for (const auto& f : figures) {
    floor_p50.push_back(f[Floor].latency.p50_us);
    floor_p99.push_back(f[Floor].latency.p99_us);
  }
  auto fp50 = spread(floor_p50), fp99 = spread(floor_p99);
  std::printf("  %-20s p50 %6.1f us (min %6.1f)   p99 %6.1f us (min %6.1f)\n", "floor, median:", fp50.median, fp50.min,
              fp99.median, fp99.min);
  for (Who w : {One, Many}) {
    std::vector<double> p50, p99;
    for (const auto& f : figures) {
      if (f[Floor].latency.p50_us <= 0 || f[w].latency.p50_us <= 0) continue;
      p50.push_back(f[w].latency.p50_us / f[Floor].latency.p50_us);
      p99.push_back(f[w].latency.p99_us / f[Floor].latency.p99_us);
    }
    auto a = spread(p50), b = spread(p99);
    std::printf("  %-20s p50 ratio min %.2fx median %.2fx   p99 ratio min %.2fx median %.2fx\n",
                w == One ? "app, 1 card:" : "app, 10 000 cards:", a.min, a.median, b.min, b.median);
  }
}

int run_rounds(int rounds, bool plays) {
  BareServer bare;
  App one(1);
  App many(10000);
  bool have_wrk = wrk_rps(bare.port(), "/status") > 0;
  std::vector<std::array<Figures, 3>> figures(rounds);
  std::minstd_rand rng(std::random_device{}());
  std::array<std::unique_ptr<Player>, 3> players{std::make_unique<Player>(bare.port(), "/play", false),
                                                 std::make_unique<Player>(one.port(), "/api/play/card-0", true),
                                                 std::make_unique<Player>(many.port(), "/api/play/card-0", true)};
  std::array<Who, 3> order{Floor, One, Many};
  for (int i = 0; i < 50 && plays; ++i)  // warm-up
    for (auto& p : players) p->play();
  for (int r = 0; r < rounds; ++r) {
    // The three take turns in short runs, in a new order each turn, so a slow stretch of the
    // machine falls on all of them alike. Each run starts after a quiet gap: what one server
    // left for after its plays (pool work, the windows' next frame) must not run inside
    // another's timing, where it would slow the floor and flatter the application.
    if (plays) {
      std::array<std::vector<double>, 3> us;
      for (int i = 0; i < kPlaysPerRound; i += kPlaysPerRun) {
        std::shuffle(order.begin(), order.end(), rng);
        for (Who w : order) {
          std::this_thread::sleep_for(kQuietGap);
          for (int j = 0; j < kPlaysPerRun; ++j)
            if (auto t = players[w]->play()) us[w].push_back(*t);
        }
      }
      for (Who w : order) figures[r][w].latency = percentiles(std::move(us[w]));
    }
    if (have_wrk) {
      std::shuffle(order.begin(), order.end(), rng);
      for (Who w : order) {
        auto& f = figures[r][w];
        f.rps = w == Floor ? wrk_rps(bare.port(), "/status") : wrk_rps((w == One ? one : many).port(), "/api/status");
      }
    }
    if (plays)
      std::fprintf(stderr, "round %d/%d: floor p50 %.1f us, 1 card %.1f us, 10 000 cards %.1f us\n", r + 1, rounds,
                   figures[r][Floor].latency.p50_us, figures[r][One].latency.p50_us, figures[r][Many].latency.p50_us);
  }

  if (plays) print_latency(figures);
  if (!have_wrk) {
    std::printf("/api/status throughput: wrk not available\n");
    return 0;
  }
  std::printf("/api/status throughput, wrk -t2 -c32 -d1s per round, against the round's floor (target >= 0.8x)\n");
  std::vector<double> floor_rps;
  for (auto& f : figures) floor_rps.push_back(f[Floor].rps);
  std::printf("  %-20s %8.0f req/s\n", "floor, median:", spread(floor_rps).median);
  for (Who w : {One, Many}) {
    std::vector<double> ratio;
    for (auto& f : figures)
      if (f[Floor].rps > 0) ratio.push_back(f[w].rps / f[Floor].rps);
    auto s = spread(ratio);
    std::printf("  %-20s ratio min %.2fx median %.2fx\n", w == One ? "app, 1 card:" : "app, 10 000 cards:", s.min,
                s.median);
  }
  return 0;
}

// CPU time and context switches of each thread of this process, by thread name.
struct ThreadUse {
  double cpu_us = 0;
  long voluntary = 0, involuntary = 0;
  long faults = 0;  // minor page faults
};
std::map<std::string, ThreadUse> thread_use() {
  std::map<std::string, ThreadUse> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm"), sched(task.path() / "schedstat"), status(task.path() / "status"),
        stat(task.path() / "stat");
    std::string name, stat_line;
    std::getline(comm, name);
    std::getline(stat, stat_line);
    auto& use = out[name];
    // The tenth field, counted after the name's closing parenthesis (the name may hold spaces).
    std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 10 && fields >> field; ++i)
      if (i == 10) use.faults += std::stol(field);
    double ns = 0;
    sched >> ns;
    use.cpu_us += ns / 1000;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) use.voluntary += std::stol(line.substr(24));
      if (line.starts_with("nonvoluntary_ctxt_switches:")) use.involuntary += std::stol(line.substr(27));
    }
  }
  return out;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// One server alone (the floor, or the application with CARDS cards), for a profiler and for a
// per-play account of every thread's CPU time and context switches.
int profile(const std::string& who, int plays) {
  std::unique_ptr<BareServer> bare;
  std::unique_ptr<App> app;
  if (who == "floor") bare = std::make_unique<BareServer>();
  else app = std::make_unique<App>(std::stoi(who));
  Player player(bare ? bare->port() : app->port(), bare ? "/play" : "/api/play/card-0", !bare);
  for (int i = 0; i < 50; ++i) player.play();
  auto idle = thread_use();
  std::this_thread::sleep_for(milliseconds(500));
  for (const auto& [name, use] : thread_use())
    if (double cpu = use.cpu_us - idle[name].cpu_us; cpu > 1000)
      std::printf("  %-16s busy while idle: %.1f ms of CPU in 500 ms\n", name.c_str(), cpu / 1000);
  auto before = thread_use();
  long rss_before = resident_kib();
  std::vector<double> us;
  for (int i = 0; i < plays; ++i)
    if (auto t = player.play()) us.push_back(*t);
  auto after = thread_use();
  long rss_after = resident_kib();
  auto l = percentiles(std::move(us));
  std::printf("%s, %d plays: p50 %.1f us p99 %.1f us, resident memory %+ld KiB; per play, by thread:\n", who.c_str(),
              plays, l.p50_us, l.p99_us, rss_after - rss_before);
  for (const auto& [name, use] : after) {
    const auto& b = before[name];
    double cpu = (use.cpu_us - b.cpu_us) / plays;
    double vol = double(use.voluntary - b.voluntary) / plays, inv = double(use.involuntary - b.involuntary) / plays;
    double faults = double(use.faults - b.faults) / plays;
    if (cpu < 0.05 && vol < 0.005) continue;
    std::printf("  %-16s cpu %6.1f us  voluntary switches %5.2f  involuntary %5.2f  page faults %5.2f\n", name.c_str(),
                cpu, vol, inv, faults);
  }
  return 0;
}

// The first play after the library changed: the local API once rebuilt what it kept of the whole
// library then. Each round saves one card (its name changed, as an edit does), waits for the save's
// after-work to settle, then times the first play after it, by id or by name in turn, and one play
// more with nothing changed.
int after_edit(int rounds) {
  constexpr int kCards = 10000;
  const std::string by_id = "/api/play/card-0", by_name = "/api/play/CARD%20NUMBER%209999";
  App app(kCards);
  Player player(app.port(), by_id, true);
  auto start = player.play();
  std::array<std::vector<double>, 2> first;
  std::vector<double> steady;
  auto card = qb::store::store_get_item(app.store(), "card-5000").value();
  for (int r = 0; r < rounds; ++r) {
    card.name = "Edited " + std::to_string(r);
    if (!qb::store::store_save_item(app.store(), card)) return 1;
    std::this_thread::sleep_for(milliseconds(50));
    const bool named = r % 2 == 1;
    if (auto t = player.play(named ? by_name : by_id)) first[named].push_back(*t);
    if (auto t = player.play()) steady.push_back(*t);
  }
  auto show = [](const char* what, std::vector<double> us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    std::printf("  %-34s median %7.3f ms   max %7.3f ms\n", what, us[us.size() / 2] / 1000, us.back() / 1000);
  };
  std::printf("the first play after a library edit, %d cards, %d edits (target <= 2 ms):\n", kCards, rounds);
  if (start) std::printf("  %-34s %7.3f ms\n", "first play after the start:", *start / 1000);
  show("first play after an edit, by id:", first[0]);
  show("first play after an edit, by name:", first[1]);
  show("the next play, nothing changed:", steady);
  return 0;
}

// A new overlay page until its stage, then one /api/status answer, in milliseconds; none when
// either failed.
std::optional<double> page_and_status(std::uint16_t port) {
  auto start = steady_clock::now();
  WsClient page(port);
  if (!page.ok() || !page.read(seconds(60))) return std::nullopt;  // the tip link
  page.send(R"({"type":"hello"})");
  auto stage = page.read(seconds(60));
  if (!stage || stage->find(R"("type":"stage")") == std::string::npos) return std::nullopt;
  if (qb::server::testing::get(port, "/api/status").status != 200) return std::nullopt;
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

// `count` loopback connections to `port` that each send `bytes` and then nothing, with a receive
// buffer of `receive_buffer` bytes when set; fewer when connecting fails.
std::vector<int> open_and_send(std::uint16_t port, std::size_t count, const std::string& bytes,
                               int receive_buffer = 0) {
  std::vector<int> fds;
  for (std::size_t i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::printf("connect %zu failed\n", i);
      if (fd >= 0) ::close(fd);
      break;
    }
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  return fds;
}

// Clients that ask for the card list with a 4 KiB receive buffer and never read: the target is a
// new overlay page and /api/status within a second of them.
int card_list_flood(std::size_t readers) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = std::min<rlim_t>(r.rlim_max, 2 * readers + 512);
  setrlimit(RLIMIT_NOFILE, &r);
  App app(60000);
  std::vector<double> quiet;
  for (int i = 0; i < 5; ++i)
    if (auto ms = page_and_status(app.port())) quiet.push_back(*ms);
  const std::string request = "GET /api/items HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) + "\r\n\r\n";
  std::vector<int> fds = open_and_send(app.port(), readers, request, 4096);
  auto flooded = page_and_status(app.port());
  for (int fd : fds) ::close(fd);
  if (quiet.empty() || !flooded) {
    std::printf("card-list flood: the page or the API did not answer\n");
    return 1;
  }
  std::sort(quiet.begin(), quiet.end());
  const double base = quiet[quiet.size() / 2];
  std::printf("a new overlay page and /api/status, 60000 cards (target <= 1000 ms):\n");
  std::printf("  %-44s %8.1f ms\n", "no other clients (median of 5, the baseline):", base);
  std::printf("  %-44s %8.1f ms   (%.1fx the baseline)\n",
              (std::to_string(fds.size()) + " card-list clients that do not read:").c_str(), *flooded, *flooded / base);
  return 0;
}

// Connections that each send a request head announcing a 60 000-byte body and then nothing: a
// new overlay page's stage and /api/status beside them, against the same with none (targets: the
// page within 300 ms, the API within 50 ms).
int body_flood(std::size_t holders) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = std::min<rlim_t>(r.rlim_max, 2 * holders + 1024);
  setrlimit(RLIMIT_NOFILE, &r);
  App app(1);
  std::vector<double> quiet;
  for (int i = 0; i < 5; ++i)
    if (auto ms = page_and_status(app.port())) quiet.push_back(*ms);
  const std::string head = "POST /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
                           "\r\nContent-Length: 60000\r\n\r\n";
  std::vector<int> fds = open_and_send(app.port(), holders, head);
  std::vector<double> flooded;
  for (int i = 0; i < 5; ++i)
    if (auto ms = page_and_status(app.port())) flooded.push_back(*ms);
  for (int fd : fds) ::close(fd);
  if (quiet.empty() || flooded.size() < 5) {
    std::printf("body flood: the page or the API did not answer (%zu of 5)\n", flooded.size());
    return 1;
  }
  std::sort(quiet.begin(), quiet.end());
  std::sort(flooded.begin(), flooded.end());
  std::printf("a new overlay page and /api/status (target <= 350 ms):\n");
  std::printf("  %-48s %8.1f ms\n", "no other clients (median of 5):", quiet[2]);
  std::printf("  %-48s %8.1f ms   (worst %.1f)\n",
              (std::to_string(fds.size()) + " connections waiting for their body:").c_str(), flooded[2], flooded[4]);
  return 0;
}

// A program that reopens its connections as fast as it can while every place of the cap is held
// by idle connections: the network thread's share of a core, against the same flood when any
// idle connection gives way and accepting never pauses (the baseline).
double network_thread_cpu_us() {
  double us = 0;
  for (const auto& [name, use] : thread_use())
    if (name.starts_with("quibbet-net")) us += use.cpu_us;
  return us;
}

struct FloodFigures {
  double core_share = 0;  // of the network thread
  double reopens_per_s = 0;
};

FloodFigures reopening_flood(bool baseline, double seconds) {
  qb::server::ServerOptions options;
  options.connections.max_connections = 64;
  options.connections.grown_connections = 0;
  if (baseline) {
    options.connections.evict_idle = qb::rt::Duration{0};
    options.connections.cap_burst = std::numeric_limits<std::size_t>::max();
  }
  App app(10, options);
  auto connect = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(app.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(connect());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // idle for more than a second
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> reopens{0};
  const double before = network_thread_cpu_us();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> loops;
  // The program wants more connections than the cap holds (64 per loop): each one the server
  // closes is opened again at once.
  for (int t = 0; t < 2; ++t)
    loops.emplace_back([&] {
      std::vector<int> held;
      while (!stop) {
        if (held.size() < 64) {
          if (int fd = connect(); fd >= 0) held.push_back(fd);
          ++reopens;
        }
        std::vector<pollfd> p;
        for (int fd : held) p.push_back({fd, POLLIN | POLLRDHUP, 0});
        (void)::poll(p.data(), p.size(), held.size() < 64 ? 0 : 1);
        held.clear();
        for (const auto& x : p)
          if (x.revents) ::close(x.fd);
          else held.push_back(x.fd);
      }
      for (int fd : held) ::close(fd);
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& l : loops) l.join();
  const double wall_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  FloodFigures f{(network_thread_cpu_us() - before) / wall_us, static_cast<double>(reopens) / (wall_us / 1e6)};
  for (int fd : idle)
    if (fd >= 0) ::close(fd);
  return f;
}

int reopen_flood(double seconds) {
  const FloodFigures now = reopening_flood(false, seconds), base = reopening_flood(true, seconds);
  std::printf("a program reopening connections at the cap (64, every place idle), %.0f s each:\n", seconds);
  std::printf("  %-46s %6.1f %% of a core, %8.0f reopens/s\n",
              "any idle connection gives way (baseline):", 100 * base.core_share, base.reopens_per_s);
  std::printf("  %-46s %6.1f %% of a core, %8.0f reopens/s   (%.2fx the baseline's CPU)\n",
              "idle a second to give way, pause at a busy cap:", 100 * now.core_share, now.reopens_per_s,
              base.core_share > 0 ? now.core_share / base.core_share : 0.0);
  return 0;
}

// `holders` connections that say nothing, each reopened the moment the server closes it, as a
// program holding them does: /api/status on a new connection while they run (p50 and the
// slowest of 40), the network thread's share of a core and the reopens a second, with the cap
// fitted to the raised descriptor limit against the fixed cap of 1 024 (the baseline).
struct HeldFigures {
  double p50_ms = 0, max_ms = 0, core_share = 0, reopens_per_s = 0;
  std::size_t cap = 0;
  long rss_kib = 0;  // the whole process's, both ends of every connection
};

HeldFigures reopening_idle(bool baseline, std::size_t holders, double seconds) {
  qb::server::ServerOptions options;
  if (baseline) options.connections.grown_connections = 0;
  App app(10, options);
  const auto limits = qb::server::fit_to_descriptors(options.connections, qb::server::descriptor_limit());
  auto connect = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(app.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> reopens{0};
  std::thread program([&] {
    std::vector<int> held;
    for (std::size_t i = 0; i < holders; ++i)
      if (int fd = connect(); fd >= 0) held.push_back(fd);
    while (!stop) {
      std::vector<pollfd> p;
      for (int fd : held) p.push_back({fd, POLLIN | POLLRDHUP, 0});
      (void)::poll(p.data(), p.size(), 5);
      held.clear();
      for (const auto& x : p) {
        if (!(x.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
          held.push_back(x.fd);
          continue;
        }
        ::close(x.fd);
        if (int fd = connect(); fd >= 0) held.push_back(fd);
        ++reopens;
      }
    }
    for (int fd : held) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));  // every holder connected once
  const double before = network_thread_cpu_us();
  const std::uint64_t reopens_before = reopens;
  const auto start = std::chrono::steady_clock::now();
  std::vector<double> ms;
  while (ms.size() < 40 && std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
      if (qb::server::testing::get(app.port(), "/api/status").status == 200)
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const double wall_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  HeldFigures f;
  f.core_share = (network_thread_cpu_us() - before) / wall_us;
  f.reopens_per_s = static_cast<double>(reopens - reopens_before) / (wall_us / 1e6);
  f.cap = limits.max_connections;
  f.rss_kib = resident_kib();
  stop = true;
  program.join();
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    f.p50_ms = ms[ms.size() / 2];
    f.max_ms = ms.back();
  }
  return f;
}

int reopen_idle(std::size_t holders) {
  // Both ends of every connection live in this process; the app raises its limit at start too.
  (void)qb::server::raise_descriptor_limit();
  const HeldFigures base = reopening_idle(true, holders, 10), now = reopening_idle(false, holders, 10);
  std::printf("%zu silent connections reopened when closed: /api/status on a new one (target <= 50 ms):\n", holders);
  for (const auto& [name, f] :
       {std::pair{"cap of 1024 (baseline):", base}, std::pair{"cap fitted to descriptors:", now}})
    std::printf("  %-28s cap %5zu   p50 %7.2f ms   max %7.2f ms   %5.1f %% of a core   %8.0f reopens/s   RSS %ld MiB\n",
                name, f.cap, f.p50_ms, f.max_ms, 100 * f.core_share, f.reopens_per_s, f.rss_kib / 1024);
  return 0;
}

int by_name(int rounds) {
  constexpr int kCards = 60000;
  constexpr int kPlays = 300;
  const std::string by_id = "/api/play/card-0", by_name = "/api/play/CARD%20NUMBER%2059999";
  App app(kCards);
  Player player(app.port(), by_id, true);
  // The index of names is built on the pool after the start; a play by name before it lands
  // scans the library instead.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (int i = 0; i < 50; ++i) {
    (void)player.play(by_id);
    (void)player.play(by_name);
  }
  std::vector<double> p50s, p99s;
  std::array<std::vector<double>, 2> all;
  for (int r = 0; r < rounds; ++r) {
    std::array<std::vector<double>, 2> us;
    for (int k = 0; k < 2; ++k) {
      const int which = (r + k) % 2;  // which goes first alternates
      for (int i = 0; i < kPlays; ++i)
        if (auto t = player.play(which ? by_name : by_id)) us[which].push_back(*t);
    }
    auto id = percentiles(us[0]), name = percentiles(us[1]);
    if (id.p50_us > 0 && id.p99_us > 0) {
      p50s.push_back(name.p50_us / id.p50_us);
      p99s.push_back(name.p99_us / id.p99_us);
    }
    for (int k = 0; k < 2; ++k) all[k].insert(all[k].end(), us[k].begin(), us[k].end());
  }
  auto id = percentiles(all[0]), name = percentiles(all[1]);
  std::printf("GET /api/play -> \"play\" message, %d cards, %d rounds of %d plays each way:\n", kCards, rounds, kPlays);
  std::printf("  by id (baseline):  p50 %8.3f ms   p99 %8.3f ms\n", id.p50_us / 1000, id.p99_us / 1000);
  std::printf("  by name:           p50 %8.3f ms   p99 %8.3f ms\n", name.p50_us / 1000, name.p99_us / 1000);
  auto r50 = spread(p50s), r99 = spread(p99s);
  std::printf("  by name / by id, per round: p50 median %.2f (min %.2f), p99 median %.2f (min %.2f)\n", r50.median,
              r50.min, r99.median, r99.min);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--floor") {
    BareServer bare;
    std::printf("%u\n", bare.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  if (args.size() == 4 && args[0] == "--write-folder") {
    write_folder(args[1], std::stoi(args[2]), static_cast<std::uint16_t>(std::stoi(args[3])));
    return 0;
  }
  if (args.size() == 3 && args[0] == "--profile") return profile(args[1], std::stoi(args[2]));
  if (!args.empty() && args[0] == "--after-edit") return after_edit(args.size() > 1 ? std::stoi(args[1]) : 40);
  if (!args.empty() && args[0] == "--card-list-flood")
    return card_list_flood(args.size() > 1 ? std::stoul(args[1]) : 900);
  if (!args.empty() && args[0] == "--body-flood") return body_flood(args.size() > 1 ? std::stoul(args[1]) : 8400);
  if (!args.empty() && args[0] == "--by-name") return by_name(args.size() > 1 ? std::stoi(args[1]) : 9);
  if (!args.empty() && args[0] == "--reopen-idle") return reopen_idle(args.size() > 1 ? std::stoul(args[1]) : 2500);
  if (!args.empty() && args[0] == "--reopen-flood") return reopen_flood(args.size() > 1 ? std::stod(args[1]) : 3);
  if (args.size() >= 4 && args[0] == "--client") {
    auto l = measure(static_cast<std::uint16_t>(std::stoi(args[1])), args[2], args.size() > 4 && args[4] == "ended",
                     std::stoi(args[3]));
    std::printf("%.1f %.1f\n", l.p50_us, l.p99_us);
    return l.p50_us > 0 ? 0 : 1;
  }
  // "--throughput [rounds]": the /api/status rounds alone.
  const bool plays = args.empty() || args[0] != "--throughput";
  if (!plays) args.erase(args.begin());
  int rounds = args.empty() ? kDefaultRounds : std::max(1, std::stoi(args[0]));
  return run_rounds(rounds, plays);
}
