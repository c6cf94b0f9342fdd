// The real local server wired to the real engine, store and status hub over a real data folder,
// for the browser tests.
// Usage: web_overlay_harness DATA_DIR PORT
// The test writes the card's media into DATA_DIR/media first. The harness saves one card
// ("Airhorn": beep.wav with pic.svg and a caption), binds the server on 127.0.0.1:PORT and then
// prints one JSON line per event the back end emits ({"event":name,"payload":...}), after a
// first line {"ready":true,"item":id}. It stops when standard input closes.

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "engine/control.hpp"
#include "engine/engine.hpp"
#include "overlay/protocol.hpp"
#include "printing.hpp"
#include "runtime/runtime.hpp"
#include "server/server.hpp"
#include "shell/app_server.hpp"
#include "state/app_state.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"

namespace {

using namespace qb;

using web_harness::json_string;
using web_harness::print_line;
using web_harness::PrintingSink;

Item airhorn() {
  Item item;
  item.id = "airhorn-1";
  item.name = "Airhorn";
  SoundSpec sound;
  sound.file = "beep.wav";
  sound.volume = 1.0f;
  sound.duration_ms = 300;
  item.sound = sound;
  VisualSpec visual;
  visual.source = visual_source::File{"pic.svg", MediaKind::Image};
  visual.position = "center";
  visual.duration_ms = 1200;
  item.visual = visual;
  item.text = TextSpec{"Airhorn!", "caption"};
  item.cooldown_secs = 0;
  item.user_cooldown_secs = 0;
  return item;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_DIR PORT\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data_dir = argv[1];
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));

  auto opened = store::store_open(data_dir);
  if (!opened) {
    std::fprintf(stderr, "store: %s\n", opened.error().display().c_str());
    return 1;
  }
  auto store = *opened;
  auto saved = store::modify_settings(*store, [&](Settings& s) {
    s.overlay_port = port;
    s.audio.stream = StreamAudio::Overlay;
    s.audio.monitor = false;
    s.language = "tr";
  });
  if (!saved) {
    std::fprintf(stderr, "settings: %s\n", saved.error().display().c_str());
    return 1;
  }
  auto item = store::store_save_item(*store, airhorn());
  if (!item) {
    std::fprintf(stderr, "item: %s\n", item.error().display().c_str());
    return 1;
  }

  rt::Runtime runtime;
  auto sink = std::make_shared<PrintingSink>();
  auto hub = status::status_hub_new(sink);
  auto overlay = std::make_shared<OverlayBroadcast>(make_overlay_broadcast());

  engine::EnginePorts ports;
  ports.store = store;
  ports.status = hub;
  ports.overlay = *overlay;
  ports.events = sink;
  ports.timers = &runtime.timers();
  auto engine = engine::engine_new(std::move(ports));

  auto state = std::make_shared<AppState>();
  state->store = store;
  state->engine = engine;
  state->plays = engine::play_control_new(engine);
  state->status = hub;
  state->overlay_tx = overlay;
  server::OverlayServer server(runtime, shell::server_deps(state));
  server.start();
  print_line("{\"ready\":true,\"item\":" + json_string(item->id) + "}");

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  return 0;
}
