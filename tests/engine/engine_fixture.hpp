#pragma once
// An engine on a real store in a temporary folder, with a capturing event sink, a manual clock
// and counting ids.

#include <memory>

#include "engine/engine.hpp"
#include "runtime/clock.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "testing/temp.hpp"

namespace qb::engine::testing {

struct EngineWorld {
  qb::testing::TempDir dir{"qb-engine"};
  rt::ManualClock clock;
  std::shared_ptr<status::CapturingEventSink> sink = std::make_shared<status::CapturingEventSink>();
  status::MinVersionCell cell;
  std::shared_ptr<status::StatusHub> hub = std::make_shared<status::StatusHub>(sink, cell);
  std::shared_ptr<store::Store> store;
  OverlayBroadcast overlay{kOverlayBroadcastCapacity};
  std::shared_ptr<Engine> engine;

  explicit EngineWorld(EnginePorts extra = {}) {
    auto opened = store::store_open(dir.path(), clock);
    if (!opened) throw std::runtime_error(opened.error().display());
    store = *opened;
    extra.store = store;
    extra.status = hub;
    extra.overlay = overlay;
    extra.events = sink;
    extra.clock = &clock;
    extra.timers = &clock;
    extra.ids = ids::counting_ids("play-");
    engine = engine_new(std::move(extra));
  }
};

}  // namespace qb::engine::testing
