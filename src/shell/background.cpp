/*
 * Starts the application's long-running work and ends it in a fixed order.
 * `start_background_tasks` wires the server, chat reader, OBS refresh, tip listeners, voice
 * thread, device watcher, live tasks and OBS watch to the shared state, mostly through callbacks,
 * and keeps those that need an explicit end in `Parts`. `stop` takes them down one after another
 * and then frees `Parts`. The runtime is held by reference in several callbacks, so it must
 * outlive the returned object.
 */
#include "shell/background.hpp"

#include "audio/device_layer.hpp"
#include "audio/settings_feed.hpp"
#include "commands/obs_rows.hpp"
#include "devices/watcher.hpp"
#include "engine/engine.hpp"
#include "engine/play.hpp"
#include "feedback/feedback.hpp"
#include "import/packs.hpp"
#include "live/start.hpp"
#include "log/log.hpp"
#include "net/service_config.hpp"
#include "obs/probe.hpp"
#include "obs/watcher.hpp"
#include "server/server.hpp"
#include "settings_copies/settings_copies.hpp"
#include "shell/app_server.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "tips/listener.hpp"
#include "twitch/reader.hpp"
#include "voice/voice.hpp"

namespace qb::shell {

// Members are destroyed in reverse order of declaration, so the sound layer, declared first, is
// released after everything that uses it here.
struct BackgroundTasks::Parts {
  std::shared_ptr<audio::DeviceLayer> sound;  // the voice chat's and the device watcher's
  std::unique_ptr<server::OverlayServer> server;
  std::unique_ptr<voice::VoiceChat> voice;
  std::shared_ptr<devices::DeviceWatch> watcher;
  std::shared_ptr<live::LiveTasks> live;
  // Dropping an OBS task waits for it to end, which needs the runtime: stop() runs before it goes.
  std::shared_ptr<void> obs_refresh;
  std::shared_ptr<void> obs_watch;
};

BackgroundTasks::BackgroundTasks(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Covers an owner that never called `stop`; after an explicit stop this finds `parts_` empty and
// does nothing.
BackgroundTasks::~BackgroundTasks() { stop(); }

// Does nothing once `stop` has run, since the layer's handle is gone by then; a caller that wants
// the connection closed early must call this first.
void BackgroundTasks::close_sound_server() {
  if (parts_ && parts_->sound) parts_->sound->close();
}

// Safe to repeat: the first call leaves `parts_` null and later ones return at once. The live
// tasks stop before the OBS watch that may have been started through them, and the server stops
// after the other tasks have been ended.
void BackgroundTasks::stop() {
  if (!parts_) return;
  if (parts_->live) live::stop(*parts_->live);
  parts_->obs_watch.reset();
  if (parts_->watcher) parts_->watcher->stop();
  parts_->voice.reset();  // joins the voice thread
  parts_->obs_refresh.reset();
  if (parts_->server) parts_->server->stop();
  parts_.reset();
}

namespace {

ServerHooks pack_hooks() {
  ServerHooks hooks;
  hooks.packs_dir = []() -> Result<std::filesystem::path> { return import::packs_dir(); };
  return hooks;
}

}  // namespace

std::unique_ptr<BackgroundTasks> start_background_tasks(std::shared_ptr<AppState> state, rt::Runtime& runtime) {
  auto tasks = std::make_unique<BackgroundTasks::Parts>();

  ServerHooks hooks = pack_hooks();
  // Without a live service the hook stays empty and the server's tip link is an empty string.
  if (state->live) hooks.tip_url = [live = state->live] { return live::current_tip_url(*live); };
  // `state` is copied here, not moved, because everything below still needs it.
  auto deps = server_deps(state, std::move(hooks));
  if (state->live) deps.widgets = state->live->ports().widgets;
  tasks->server = std::make_unique<server::OverlayServer>(runtime, std::move(deps));
  tasks->server->start();

  const auto& services = net::app_services();
  twitch::ChatReaderOptions chat;
  chat.url = services.chat_url;
  chat.host = services.chat_host;
  chat.record_usage = state->engine->ports().analytics;
  twitch::spawn_chat_reader(state, runtime, std::move(chat));

  // The OBS status refresh here; the stream-state watcher starts with the tip session's tasks.
  auto obs_ctx = commands::obs_context(*state);
  // The watcher tells the refresh when OBS comes or goes, so the status follows within seconds.
  obs_ctx.refresh_nudge = std::make_shared<obs::RefreshNudge>();
  // Started with the context that already holds the nudge. `spawn_watch` later copies the same
  // context, so the refresh and the watch share one `RefreshNudge`; setting it after this line
  // would leave the refresh without it.
  tasks->obs_refresh = obs::start_obs_refresh_status(obs_ctx);

  tips::TipListenerOptions tip_options;
  tip_options.streamelements_url = services.streamelements_url;
  tip_options.streamlabs_url = services.streamlabs_url;
  tips::spawn_tip_listeners(state, runtime, std::move(tip_options));

  // One connection for both: the voice thread and the watcher's listings use it at once.
  auto layer = audio::make_pulse_layer();
  tasks->sound = layer;

  voice::VoiceOptions vo;
  vo.layer = layer;
  // Reads the saved settings afresh at each call, while the feed passed to `spawn_voice_thread`
  // follows changes. Both use `voice_settings_of`, so they cannot disagree on how a setting is
  // mapped.
  vo.settings = [state] { return settings_copies::voice_settings_of(store::store_get_settings(*state->store)); };
  vo.set_status = [state](std::string s, std::string detail) {
    status::status_set_voice_chat(*state->status, status::ServiceStatus{std::move(s), std::move(detail)});
  };
  tasks->voice = voice::spawn_voice_thread(std::move(vo), &runtime,
                                           audio::feed_from_watch<Settings, voice::VoiceSettings>(
                                               state->store->subscribe_settings(), settings_copies::voice_settings_of));

  devices::WatcherOptions wo;
  wo.runtime = &runtime;
  wo.layer = layer;
  wo.settings = audio::feed_from_watch<Settings, devices::DeviceSettings>(state->store->subscribe_settings(),
                                                                          settings_copies::device_settings_of);
  wo.publish = [state](DeviceList list) { status::status_set_audio_devices(*state->status, std::move(list)); };
  // The first play after start is then as quick as the others.
  wo.open_ahead = [engine = state->engine](std::vector<std::string> devices) {
    engine::engine_prepare_outputs(*engine, std::move(devices));
  };
  // The write is handed to a blocking thread, so the caller does not wait for the store. A failed
  // save is only logged.
  wo.save_server_names = [&runtime, store = state->store](std::vector<devices::ServerName> names) {
    runtime.spawn_blocking([store, names = std::move(names)] {
      auto saved = store->modify_settings([&](Settings& s) {
        // The new list replaces the old one: a device missing from `names` loses its saved entry.
        // With A and B saved and only B passed in, only B remains.
        s.audio.server_names.clear();
        for (const auto& n : names) s.audio.server_names.push_back({n.name, n.server, n.input});
      });
      if (!saved) log::warn("devices", "saving the devices' server names: {}", saved.error().display());
    });
  };
  tasks->watcher = devices::watch_devices(std::move(wo));

  obs::StreamHooks stream;
  // Holds the state weakly, so the OBS watch does not keep it alive; a stream end that arrives
  // after the state is gone is not counted.
  stream.count_stream_end = [weak = std::weak_ptr<AppState>(state)] {
    if (auto s = weak.lock()) feedback::feedback_count_stream_end(*s, rt::SystemClock::instance().now());
  };
  // Without a live service both hooks stay empty.
  if (state->live) {
    std::weak_ptr<live::LiveService> weak = state->live;
    stream.live_online = [weak] {
      auto l = weak.lock();
      return l && live::snapshot_live_status(*l).state == live::ConnectionState::Online;
    };
    // The switch waits up to 10 s for the service's answer: off the watcher's task.
    stream.start_on_stream = [weak, &runtime](bool on, std::function<void(Status)> done) {
      runtime.spawn_blocking([weak, on, done = std::move(done)] {
        auto l = weak.lock();
        if (!l) return done(fail("offline"));
        auto failed = live::live_start_on_stream(*l, on);
        done(failed ? Status(fail(*failed)) : Status{});
      });
    };
  }
  // Called at once, by live_start or here.
  auto spawn_watch = [obs_ctx, stream, parts = tasks.get()] {
    parts->obs_watch = obs::spawn_obs_watch(obs_ctx, stream);
  };
  // Exactly one branch runs, and it comes after the hooks are filled because `spawn_watch`
  // captured its copy of `stream` just above; a hook set later would not reach the watch.
  if (state->live) tasks->live = live::live_start(state->live, spawn_watch);
  else spawn_watch();
  return std::make_unique<BackgroundTasks>(std::move(tasks));
}

}  // namespace qb::shell
