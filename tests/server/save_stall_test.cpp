// A save held inside its flush (a slow disk) keeps nothing on the network thread waiting: with a
// library or a settings save stopped there, an API play is answered, its frame reaches the
// overlay page and /api/status answers. The real store, engine and status hub sit behind the
// real server over loopback.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/control.hpp"
#include "engine/engine.hpp"
#include "shell/app_server.hpp"
#include "state/app_state.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/files.hpp"
#include "store/data/store.hpp"
#include "support.hpp"

namespace qb::server::testing {
namespace {

namespace fs = std::filesystem;

// Holds every save of one file inside its flush until released.
class HeldSaves {
 public:
  explicit HeldSaves(std::string file) : file_(std::move(file)) {
    store::set_save_flush_hook([this](const fs::path& target) {
      if (target.filename() != file_) return;
      std::unique_lock lk(mu_);
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lk, [&] { return released_; });
    });
  }
  ~HeldSaves() {
    release();
    store::set_save_flush_hook(nullptr);
  }
  void wait_entered() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::string file_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

struct App {
  App() {
    store = store::store_open(dir.path(), clock).value();
    EXPECT_TRUE(store::modify_settings(*store, [](Settings& s) {
      s.overlay_port = free_port();
      s.audio.monitor = false;
      s.play_mode = PlayMode::Overlap;
    }));
    qb::testing::write_file(store->media_dir() / "horn.wav", std::string(64, '\0'));
    Item card;
    card.name = "Air Horn";
    card.sound = SoundSpec{"horn.wav", 1.0f, 0.0f, 0, std::nullopt, 1000};
    card.cooldown_secs = 0;
    card.user_cooldown_secs = 0;
    id = store::store_save_item(*store, card).value().id;

    state->store = store;
    state->status = std::make_shared<status::StatusHub>(sink, cell);
    state->overlay_tx = std::make_shared<OverlayBroadcast>(make_overlay_broadcast());
    engine::EnginePorts ports;
    ports.store = store;
    ports.status = state->status;
    ports.overlay = *state->overlay_tx;
    ports.events = sink;
    ports.clock = &clock;
    ports.timers = &clock;
    state->engine = engine::engine_new(std::move(ports));
    state->plays = engine::play_control_new(state->engine);
    state->runtime = &runtime;
    // Plays start on the request's own network thread, as in the application.
    engine::PlayControlPorts controls;
    controls.blocking = [this](std::function<void()> job) { runtime.spawn_blocking(std::move(job)); };
    state->plays = engine::play_control_new(state->engine, std::move(controls));
    server = std::make_unique<OverlayServer>(runtime, shell::server_deps(state));
    server->start();
    for (int i = 0; i < 500 && port == 0; ++i) {
      auto base = status::status_snapshot(*state->status).server_base;
      if (!base.empty()) port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~App() { server->stop(); }

  rt::Runtime runtime{2, 4};
  qb::testing::TempDir dir{"qb-save-stall"};
  rt::ManualClock clock;
  std::shared_ptr<store::Store> store;
  std::string id;
  std::shared_ptr<status::CapturingEventSink> sink = std::make_shared<status::CapturingEventSink>();
  status::MinVersionCell cell;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::unique_ptr<OverlayServer> server;
  std::uint16_t port = 0;
};

class SaveInItsFlush : public ::testing::TestWithParam<const char*> {};

TEST_P(SaveInItsFlush, PlaysStatusAndTheOverlayFrameGoOn) {
  App app;
  ASSERT_NE(app.port, 0);
  WsClient page(app.port);
  ASSERT_EQ(page.read(), R"({"type":"tipUrl","url":""})");
  page.send(R"({"type":"hello"})");
  ASSERT_TRUE(page.read());  // stage
  page.send(R"({"type":"audioState","state":"running"})");
  for (int i = 0; i < 500 && status::status_snapshot(*app.state->status).overlay_audio != "running"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const std::string file = GetParam();
  HeldSaves held(file);
  std::thread saver([&] {
    if (file == "library.json") {
      Item other;
      other.name = "Other";
      EXPECT_TRUE(store::store_save_item(*app.store, other));
    } else {
      EXPECT_TRUE(store::modify_settings(*app.store, [](Settings& s) { s.max_queue = 9; }));
    }
  });
  held.wait_entered();

  for (const std::string& target : {"/api/play/" + app.id, std::string("/api/play/air%20horn")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(get(app.port, target).body, R"({"outcome":"played"})");
    auto play = page.read();
    ASSERT_TRUE(play);
    EXPECT_EQ(play->rfind(R"({"type":"play","playId":")", 0), 0u) << *play;
  }
  EXPECT_EQ(get(app.port, "/api/status").status, 200u);
  EXPECT_EQ(store::store_get_items(*app.store).size(), 1u);  // the held save is not published yet

  held.release();
  saver.join();
  EXPECT_EQ(store::store_get_items(*app.store).size(), file == "library.json" ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Held, SaveInItsFlush, ::testing::Values("library.json", "settings.json"),
                         [](const auto& info) {
                           return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

}  // namespace
}  // namespace qb::server::testing
