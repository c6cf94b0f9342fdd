// The real local server and the real engine over a real data folder, for the browser tests.
// Usage: web_overlay_harness DATA_DIR PORT
// The test writes the card's media into DATA_DIR/media first. The harness saves one card
// ("Airhorn": beep.wav with pic.svg and a caption), binds the server on 127.0.0.1:PORT and then
// prints one JSON line per event the back end emits ({"event":name,"payload":...}), after a
// first line {"ready":true,"item":id}. It stops when standard input closes.

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "engine/engine.hpp"
#include "engine/play.hpp"
#include "runtime/runtime.hpp"
#include "server/ports.hpp"
#include "server/protocol.hpp"
#include "server/server.hpp"
#include "server/settings_view.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"

namespace {

using namespace qb;

std::mutex g_out;

void print_line(const std::string& line) {
  std::lock_guard g(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Prints every event; payloads are already JSON.
class PrintingSink final : public status::EventSink {
 public:
  Result<void> emit(std::string_view event, std::string payload) override {
    print_line("{\"event\":" + json_string(event) + ",\"payload\":" + payload + "}");
    return {};
  }
  Result<void> emit_to(std::string_view, std::string_view event, std::string payload) override {
    return emit(event, std::move(payload));
  }
};

server::ServerConfig server_config(const Settings& s) {
  server::ServerConfig c;
  c.overlay_port = s.overlay_port;
  c.remote_enabled = s.remote.enabled;
  c.remote_token = s.remote.token;
  c.portrait = s.stage.canvas == StageCanvas::Portrait;
  c.stage.safe_margin = s.stage.safe_margin;
  for (const auto& r : s.stage.avoid) c.stage.avoid.push_back({r.x, r.y, r.w, r.h, r.label});
  c.stage.combo_enabled = s.stage.combo_enabled;
  c.stage.tip_link_mode = s.stage.tip_link_mode == TipLinkMode::Off      ? "off"
                          : s.stage.tip_link_mode == TipLinkMode::Always ? "always"
                                                                         : "afterAlerts";
  c.stage.tip_link_qr = s.stage.tip_link_qr;
  c.stage.credit = s.stage.credit;
  return c;
}

class StoreSettings final : public server::SettingsSource {
 public:
  explicit StoreSettings(std::shared_ptr<store::Store> store) : store_(std::move(store)) {}
  std::unique_ptr<server::SettingsView> subscribe() override {
    return std::make_unique<server::WatchSettingsView<Settings>>(store_->subscribe_settings(), server_config);
  }

 private:
  std::shared_ptr<store::Store> store_;
};

class Services final : public server::ServerServices {
 public:
  Services(std::shared_ptr<store::Store> store, std::shared_ptr<status::StatusHub> hub,
           std::shared_ptr<engine::Engine> engine)
      : store_(std::move(store)), hub_(std::move(hub)), engine_(std::move(engine)) {}

  std::vector<server::LibraryCard> library() override {
    std::vector<server::LibraryCard> out;
    for (const auto& item : store::store_get_items(*store_)) {
      out.push_back({item.id, item.name, item.emoji, item.color, item.tags, item.sound.has_value(),
                     item.visual.has_value()});
    }
    return out;
  }
  std::filesystem::path media_dir() override { return store_->media_dir(); }
  Result<std::filesystem::path> packs_dir() override { return fail("no packs in the harness"); }

  Result<std::string> play_item_by_id(const std::string& id, server::ApiSource source) override {
    if (source == server::ApiSource::Remote) return engine::play_item_by_id(*engine_, id, engine::RemoteSource{}, false);
    return engine::play_item_by_id(*engine_, id, engine::ApiSource{}, false);
  }
  Result<std::string> play_random(const std::optional<std::string>&, server::ApiSource) override {
    return fail("not in the harness");
  }
  void stop_all() override { engine::engine_stop_all(*engine_); }
  void set_paused(bool paused) override { engine::engine_set_paused(*engine_, paused); }
  bool paused() override { return engine_->is_paused(); }
  void play_ended(const std::string& play_id) override { engine::engine_play_ended(*engine_, play_id); }
  void answer_play_waiter(const std::string& play_id, const std::string& audio, bool obs) override {
    std::lock_guard g(engine_->mu);
    engine::answer_play_waiter(engine_->state, play_id, audio, obs);
  }

  void status_set_server_started(const std::string& overlay_url, const std::optional<std::string>& remote_url,
                                 std::uint16_t port) override {
    status::status_set_server_started(*hub_, overlay_url, remote_url, port);
  }
  void status_set_server_error(const std::string& message) override {
    status::status_set_server_error(*hub_, message);
  }
  void status_clear_overlay_url() override { status::status_clear_overlay_url(*hub_); }
  void status_set_overlay_url(const std::string& url) override { status::status_set_overlay_url(*hub_, url); }
  void status_set_remote_url(const std::optional<std::string>& url) override {
    status::status_set_remote_url(*hub_, url);
  }
  void status_set_overlay_clients(const std::vector<std::string>& states) override {
    status::status_set_overlay_client_states(*hub_, states);
  }
  server::ServerStatusView status_snapshot() override {
    auto s = status::status_snapshot(*hub_);
    return {s.overlay_url, s.server_base, s.remote_url, s.server_error};
  }
  std::string tip_url() override { return ""; }
  void analytics_record(std::string_view, std::string_view) override {}

 private:
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<status::StatusHub> hub_;
  std::shared_ptr<engine::Engine> engine_;
};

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
  auto saved = store::store_modify_settings(*store, [&](Settings& s) {
    s.overlay_port = port;
    s.audio.stream = StreamAudio::Overlay;
    s.audio.monitor = false;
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

  server::ServerDeps deps{std::make_shared<Services>(store, hub, engine), std::make_shared<StoreSettings>(store),
                          overlay};
  server::OverlayServer server(runtime, deps);
  server.start();
  print_line("{\"ready\":true,\"item\":" + json_string(item->id) + "}");

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  return 0;
}
