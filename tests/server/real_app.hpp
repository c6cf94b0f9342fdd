#pragma once
// The real store, engine and status hub behind the real server over loopback, wired as setup
// wires them, with one sound card ("Air Horn"): for tests that follow a play end to end.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/control.hpp"
#include "engine/engine.hpp"
#include "shell/app_server.hpp"
#include "state/app_state.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "support.hpp"
#include "testing/eventually.hpp"
#include "testing/temp.hpp"

namespace qb::server::testing {

// The real store, engine and status hub behind the server, as setup wires them; the engine's
// end-of-play timer runs on a manual clock, so it never fires by itself.
struct RealApp {
  explicit RealApp(bool on_request_thread, PlayMode mode = PlayMode::Queue) {
    store = store::store_open(dir.path(), clock).value();
    EXPECT_TRUE(store::modify_settings(*store, [mode](Settings& s) {
      s.overlay_port = free_port();  // the store turns 0 into the default port, which another test may hold
      s.audio.monitor = false;
      s.play_mode = mode;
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
    // Without a pool for what a play leaves for after its answer, every play goes to the pool.
    engine::PlayControlPorts controls;
    if (on_request_thread)
      controls.blocking = [this](std::function<void()> job) { runtime.spawn_blocking(std::move(job)); };
    state->plays = engine::play_control_new(state->engine, std::move(controls));

    server = std::make_unique<OverlayServer>(runtime, shell::server_deps(state));
    server->start();
    // A port of 0 fails the test that reads it.
    ::qb::testing::eventually([&] {
      auto base = status::status_snapshot(*state->status).server_base;
      if (!base.empty()) port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
      return port != 0;
    });
  }
  ~RealApp() { server->stop(); }

  rt::Runtime runtime{2, 4};
  qb::testing::TempDir dir{"qb-real-app"};
  rt::ManualClock clock;
  std::shared_ptr<store::Store> store;
  std::string id;
  std::shared_ptr<status::CapturingEventSink> sink = std::make_shared<status::CapturingEventSink>();
  status::MinVersionCell cell;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::unique_ptr<OverlayServer> server;
  std::uint16_t port = 0;
};

}  // namespace qb::server::testing
