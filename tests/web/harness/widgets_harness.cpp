// The real local server, engine and store over a real data folder, with a widget feed the test
// writes to, for the browser tests of the widget and phone remote pages.
// Usage: web_widgets_harness DATA_DIR PORT [remote]
// The test writes beep.wav and pic.svg into DATA_DIR/media first. The harness saves three cards
// (Airhorn, Sad Trombone tagged "fail", Bruh in an unknown colour without emoji), binds on
// 127.0.0.1:PORT (every interface with the phone remote on, for "remote") and prints
// {"ready":true,"token":…,"items":[ids]} and then one JSON line per event the back end emits. Every line read from
// standard input is published as the widget data; it stops when standard input closes.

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
#include "server/widgets.hpp"
#include "shell/app_server.hpp"
#include "state/app_state.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "widget_feed/widget_feed.hpp"

namespace {

using namespace qb;

using web_harness::json_string;
using web_harness::print_line;
using web_harness::PrintingSink;

Item card(std::string id, std::string name, std::string emoji, std::string color, std::vector<std::string> tags) {
  Item item;
  item.id = std::move(id);
  item.name = std::move(name);
  item.emoji = std::move(emoji);
  item.color = std::move(color);
  item.tags = std::move(tags);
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
  item.cooldown_secs = 0;
  item.user_cooldown_secs = 0;
  return item;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s DATA_DIR PORT [remote]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data_dir = argv[1];
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  const bool remote = argc == 4 && std::string_view(argv[3]) == "remote";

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
    s.remote.enabled = remote;
  });
  if (!saved) {
    std::fprintf(stderr, "settings: %s\n", saved.error().display().c_str());
    return 1;
  }
  std::string ids;
  for (Item item : {card("airhorn-1", "Airhorn", "\xF0\x9F\x93\xA2", "pink", {"loud"}),
                    card("trombone-1", "Sad Trombone", "\xF0\x9F\x8E\xBA", "sky", {"fail", "music"}),
                    card("bruh-1", "Bruh <b>", "", "violet", {})}) {
    auto stored = store::store_save_item(*store, item);
    if (!stored) {
      std::fprintf(stderr, "item: %s\n", stored.error().display().c_str());
      return 1;
    }
    ids += (ids.empty() ? "" : ",") + json_string(stored->id);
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
  auto deps = shell::server_deps(state);
  auto feed = std::make_shared<WidgetFeed>();
  deps.widgets = feed;
  server::OverlayServer server(runtime, deps);
  server.start();
  print_line("{\"ready\":true,\"token\":" + json_string(saved->remote.token) + ",\"items\":[" + ids + "]}");

  std::string line;
  while (std::getline(std::cin, line)) feed->publish(line);
  server.stop();
  return 0;
}
