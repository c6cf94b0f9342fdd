#pragma once
// The shared state on a real store in a temporary folder, with a fake desktop (events, shortcuts,
// launch at login, save dialog), a manual clock, and hotkey tasks run on the pressing thread so a
// test sees their effect at once.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/control.hpp"
#include "engine/engine.hpp"
#include "fakes/desktop.hpp"
#include "hotkeys/register.hpp"
#include "runtime/clock.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "testing/temp.hpp"

namespace qb::testing {

struct StateWorld {
  TempDir dir{"qb-state"};
  rt::ManualClock clock;
  std::shared_ptr<state::FakeDesktop> desktop = std::make_shared<state::FakeDesktop>();
  status::MinVersionCell cell;
  std::shared_ptr<status::StatusHub> hub = std::make_shared<status::StatusHub>(desktop, cell);
  std::shared_ptr<store::Store> store;
  OverlayBroadcast overlay = make_overlay_broadcast();
  std::vector<std::string> tray_languages;  // what the tray was relabelled to
  std::shared_ptr<engine::Engine> engine;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  int tasks = 0;  // hotkey tasks handed to the pool

  // `audio` starts the engine's audio thread (none: plays find no audio thread).
  explicit StateWorld(engine::AudioSpawner audio = nullptr) {
    auto opened = store::store_open(dir.path(), clock);
    if (!opened) throw std::runtime_error(opened.error().display());
    store = *opened;
    engine::EnginePorts ports;
    ports.store = store;
    ports.status = hub;
    ports.overlay = overlay;
    ports.events = desktop;
    ports.clock = &clock;
    ports.timers = &clock;
    ports.ids = ids::counting_ids("play-");
    ports.spawn_audio = std::move(audio);
    ports.set_tray_language = [this](const std::string& language) { tray_languages.push_back(language); };
    engine = engine::engine_new(std::move(ports));
    state->app = desktop.get();
    state->store = store;
    state->engine = engine;
    state->plays = engine::play_control_new(engine);
    state->status = hub;
    state->overlay_tx = std::make_shared<OverlayBroadcast>(overlay);
    hotkeys::set_hotkey_task_pool([this](std::function<void()> task) {
      ++tasks;
      task();
    });
  }
  ~StateWorld() { hotkeys::set_hotkey_task_pool(nullptr); }
};

}  // namespace qb::testing
