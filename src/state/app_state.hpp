#pragma once
// The one shared application state, created once at setup and handed (reference-counted) to
// every command that needs it and to every background task.

#include <functional>
#include <memory>

#include "overlay/protocol.hpp"
#include "runtime/channels.hpp"
#include "state/desktop.hpp"

namespace qb {

namespace store {
class Store;
}
namespace engine {
class Engine;
class PlayControl;
}  // namespace engine
namespace status {
class StatusHub;
}
namespace net {
struct ServiceConfig;
}
namespace rt {
class Runtime;
}
namespace live {
class LiveService;
}
namespace obs {
struct PreviewSlot;
}

struct AppState {
  state::Desktop* app = nullptr;  // the desktop host (windows, tray, dialogs, events)
  std::shared_ptr<store::Store> store;
  std::shared_ptr<engine::Engine> engine;
  std::shared_ptr<status::StatusHub> status;
  // Sends to every connected overlay page; keeps no receiver of its own.
  std::shared_ptr<OverlayBroadcast> overlay_tx;
  // The tip session's state; none in tests that do without it.
  std::shared_ptr<live::LiveService> live;
  // Plays, stops and pause as the hotkeys, the tray, the windows and the local server ask for
  // them (the tip session's part of "Stop all" included).
  std::shared_ptr<engine::PlayControl> plays;
  // Wakes the chat reader so it reconnects at once.
  std::shared_ptr<rt::Notify> chat_reconnect = std::make_shared<rt::Notify>();
  // The async runtime the tasks run on, and the outside addresses and keys of this build (a
  // test's loopback peers in tests).
  rt::Runtime* runtime = nullptr;
  std::shared_ptr<const net::ServiceConfig> services;
  // The kept OBS preview connection, made on first use on this state's runtime; it must not
  // outlive that runtime, so it lives here rather than in a static.
  mutable std::shared_ptr<obs::PreviewSlot> obs_preview;
};

}  // namespace qb
