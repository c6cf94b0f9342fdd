// API plays while the window saves back to back: GET /api/play/{id} on a keep-alive connection,
// timed until its "play" message reaches an overlay page, against the same plays with no save
// running (the baseline). The application's store, engine and status hub sit behind the real
// local server, at 1 000 and 60 000 cards; the saver alternates a card edit (library.json) and a
// settings change (settings.json), each flushed to the disk of the data folder, as fast as they
// go. At 1 000 cards a second saver replaces a card's sound back to back (the attach path: the
// copy, its trash list, the library save and the old file's deletion). Each round measures the
// baseline and the saving run in turn; the p50, p99 and max of each, and the ratio of the saving
// run's p99 to its round's baseline p99 (median over the rounds), are printed; the target for the
// replaces is the baseline's p99 + 16 ms. At 60 000 cards the same plays also go by name
// (GET /api/play/{name}), with their p99 during saves against the plays by id (target: within
// 2x, and none over a 16 ms frame).
//
// Not a test: run by hand:
//   scripts/build --target bench_plays_with_saves && build/main/bench/store/bench_plays_with_saves [rounds]
// TMPDIR chooses where the data folder lives (a real disk shows the fsync's cost).

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "audio/wav.hpp"
#include "engine/control.hpp"
#include "engine/engine.hpp"
#include "import/attach.hpp"
#include "server/support.hpp"
#include "shell/app_server.hpp"
#include "state/app_state.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/file_text.hpp"
#include "store/data/store.hpp"
#include "testing/temp.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

constexpr int kPlays = 400;
constexpr long kSavesPerRound = 40;

struct Figures {
  double p50 = 0, p90 = 0, p99 = 0, max = 0;  // milliseconds
  std::size_t over_frame = 0;                 // plays over 16 ms
};

Figures figures_of(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  const auto over = static_cast<std::size_t>(std::count_if(ms.begin(), ms.end(), [](double m) { return m > 16.0; }));
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms[ms.size() * 99 / 100], ms.back(), over};
}

class App {
 public:
  explicit App(int cards) : dir_("qb-bench-saves") {
    std::vector<qb::Item> items;
    for (int i = 0; i < cards; ++i) {
      qb::Item it;
      it.id = "card-" + std::to_string(i);
      it.name = "Card number " + std::to_string(i);
      it.tags = {"meme", "loud"};
      it.sound = qb::SoundSpec{"a.mp3", 1.0f, 0.0f, 0, std::nullopt, 1200};
      it.cooldown_secs = 0;
      it.user_cooldown_secs = 0;
      it.created_at = 1'700'000'000'000 + i;
      items.push_back(std::move(it));
    }
    fs::create_directories(dir_.path());
    qb::testing::write_file(dir_.path() / "library.json", *qb::store::library_file_text(items));
    store_ = qb::store::store_open(dir_.path()).value();
    qb::testing::write_file(store_->media_dir() / "a.mp3", "x");
    (void)qb::store::modify_settings(*store_, [](qb::Settings& s) {
      s.overlay_port = qb::server::testing::free_port();
      s.audio.monitor = false;
      s.play_mode = qb::PlayMode::Overlap;
    });
    state_->store = store_;
    state_->status = std::make_shared<qb::status::StatusHub>(sink_);
    state_->overlay_tx = std::make_shared<qb::OverlayBroadcast>(qb::make_overlay_broadcast());
    state_->runtime = &runtime_;
    qb::engine::EnginePorts ports;
    ports.store = store_;
    ports.status = state_->status;
    ports.overlay = *state_->overlay_tx;
    ports.events = sink_;
    ports.timers = &runtime_.timers();
    ports.blocking = [this](std::function<void()> job) { runtime_.spawn_blocking(std::move(job)); };
    state_->engine = qb::engine::engine_new(std::move(ports));
    qb::engine::PlayControlPorts controls;
    controls.blocking = [this](std::function<void()> job) { runtime_.spawn_blocking(std::move(job)); };
    state_->plays = qb::engine::play_control_new(state_->engine, std::move(controls));
    server_ = std::make_unique<qb::server::OverlayServer>(runtime_, qb::shell::server_deps(state_));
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
  qb::store::Store& store() { return *store_; }
  const fs::path& dir() const { return dir_.path(); }

 private:
  qb::rt::Runtime runtime_;
  qb::testing::TempDir dir_;
  std::shared_ptr<qb::store::Store> store_;
  std::shared_ptr<qb::status::CapturingEventSink> sink_ = std::make_shared<qb::status::CapturingEventSink>();
  std::shared_ptr<qb::AppState> state_ = std::make_shared<qb::AppState>();
  std::unique_ptr<qb::server::OverlayServer> server_;
  std::uint16_t port_ = 0;
};

// The card every play asks for: by its id, or by its name as a deck button names it.
constexpr const char* kById = "/api/play/card-0";
constexpr const char* kByName = "/api/play/Card%20Number%200";

// At least `kPlays` plays of card-0 (and on while `more` holds), each timed from the GET to its
// play message on the page.
std::vector<double> plays(
    std::uint16_t port, const char* target, const std::function<bool()>& more = [] { return false; }) {
  qb::server::testing::WsClient page(port);
  page.read(milliseconds(2000));
  page.send(R"({"type":"hello"})");
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  stream.socket().set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  std::vector<double> ms;
  for (int i = 0; i < kPlays || more(); ++i) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    auto t0 = steady_clock::now();
    http::write(stream, req);
    auto m = page.read(milliseconds(5000));
    while (m && m->find(R"("type":"play")") == std::string::npos) m = page.read(milliseconds(5000));
    auto t1 = steady_clock::now();
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    if (!m) continue;
    ms.push_back(duration<double, std::milli>(t1 - t0).count());
    auto at = m->find(R"("playId":")");
    page.send(R"({"type":"ended","playId":")" + m->substr(at + 10, m->find('"', at + 10) - at - 10) + R"("})");
  }
  return ms;
}

void print(const char* what, const Figures& f) {
  std::printf("    %-24s p50 %8.3f ms   p90 %8.3f ms   p99 %8.3f ms   max %8.3f ms   over 16 ms: %zu\n", what, f.p50,
              f.p90, f.p99, f.max, f.over_frame);
}

// One saver's turn: a card edit and a settings change in turn, or a sound replace.
using Saver = std::function<void(qb::store::Store&, int cards, int i)>;

void edits_and_settings(qb::store::Store& store, int cards, int i) {
  auto card = qb::store::store_get_item(store, "card-" + std::to_string(cards / 2)).value();
  if (i % 2 == 0) {
    card.name = "Edited " + std::to_string(i);
    (void)qb::store::store_save_item(store, card);
  } else {
    (void)qb::store::modify_settings(store, [i](qb::Settings& s) { s.max_queue = 10 + i % 50; });
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  struct Run {
    int cards;
    const char* what;
    Saver saver;
    const char* target = kById;
  };
  std::vector<Run> runs = {{1000, "saves", edits_and_settings},
                           {1000, "sound replaces", {}},
                           {60000, "saves", edits_and_settings},
                           {60000, "saves (plays by name)", edits_and_settings, kByName}};
  std::optional<Figures> by_id_saving;  // the 60 000-card run by id, for the run by name
  for (auto& run : runs) {
    App app(run.cards);
    if (!run.saver) {
      // Two short sounds to swap in turn; each replace copies one in and deletes the one it drops.
      std::vector<float> samples(qb::audio::kWavRate / 10);
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * static_cast<float>((i % 50) / 50.0);
      const std::string bytes = qb::audio::encode_wav_mono16(qb::audio::to_pcm16(samples));
      const fs::path sources[2] = {app.dir() / "replace-a.wav", app.dir() / "replace-b.wav"};
      for (const auto& p : sources) qb::testing::write_file(p, bytes);
      run.saver = [sources](qb::store::Store& store, int cards, int i) {
        (void)qb::import::attach_file_to_item(store, "card-" + std::to_string(cards / 2), sources[i % 2]);
      };
    }
    std::vector<double> quiet_all, saving_all, ratios;
    long saves = 0;
    for (int r = 0; r < rounds; ++r) {
      auto quiet = plays(app.port(), run.target);
      std::atomic<bool> stop{false};
      std::atomic<long> done{0};
      std::thread saver([&] {
        for (int i = 0; !stop; ++i) {
          run.saver(app.store(), run.cards, i);
          ++done;
        }
      });
      // Long enough for the saves to overlap many plays, whatever one save costs on this disk.
      auto saving = plays(app.port(), run.target, [&] { return done < kSavesPerRound; });
      stop = true;
      saver.join();
      saves += done;
      const double base = figures_of(quiet).p99;
      if (base > 0) ratios.push_back(figures_of(saving).p99 / base);
      quiet_all.insert(quiet_all.end(), quiet.begin(), quiet.end());
      saving_all.insert(saving_all.end(), saving.begin(), saving.end());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%d cards, %d rounds, %zu plays without saves, %zu with %ld %s running:\n", run.cards, rounds,
                quiet_all.size(), saving_all.size(), saves, run.what);
    print("no save running:", figures_of(quiet_all));
    print("back to back:", figures_of(saving_all));
    if (!ratios.empty())
      std::printf("    p99 with them / p99 without (baseline): median %.2f\n", ratios[ratios.size() / 2]);
    const double over = figures_of(saving_all).p99 - figures_of(quiet_all).p99;
    std::printf("    p99 above the baseline's: %.3f ms (target for sound replaces: at most 16 ms)\n", over);
    if (run.cards == 60000 && run.target == kById) by_id_saving = figures_of(saving_all);
    if (run.target == kByName && by_id_saving && by_id_saving->p99 > 0) {
      const Figures named = figures_of(saving_all);
      std::printf(
          "    by name / by id, p99 during saves: %.2f (target: at most 2); by name over 16 ms: %zu (target: 0)\n",
          named.p99 / by_id_saving->p99, named.over_frame);
    }
  }
  return 0;
}
