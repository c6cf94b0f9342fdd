/*
 * Starts the app's long-running work from one shared state and stops it again. The overlay server
 * comes first, then the two OBS tasks, the voice thread and the device watch; the last two share
 * one audio layer. Settings reach both as narrowed copies, through feeds on the store's
 * subscription, and their findings return through callbacks into the status hub. stop() ends the
 * server, voice and device watch but leaves the OBS tasks alone.
 */
#include "lib/background.hpp"

#include "audio/device_layer.hpp"
#include "audio/settings_feed.hpp"
#include "devices/watcher.hpp"
#include "commands/obs_rows.hpp"
#include "import/packs.hpp"
#include "obs/probe.hpp"
#include "obs/watcher.hpp"
#include "server/app_server.hpp"
#include "server/server.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "voice/voice.hpp"

namespace qb::app {

struct BackgroundTasks::Parts {
  std::unique_ptr<server::OverlayServer> server;
  std::unique_ptr<voice::VoiceChat> voice;
  std::shared_ptr<devices::DeviceWatch> watcher;
};

BackgroundTasks::BackgroundTasks(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
BackgroundTasks::~BackgroundTasks() { stop(); }

// A second call does nothing because the first empties parts_, and the destructor relies on that
// after an explicit stop. The order is the reverse of start-up: device watch, voice, server.
void BackgroundTasks::stop() {
  if (!parts_) return;
  if (parts_->watcher) parts_->watcher->stop();
  parts_->voice.reset();  // joins the voice thread
  if (parts_->server) parts_->server->stop();
  parts_.reset();
}

namespace {

devices::DeviceSettings device_settings_of(const Settings& s) {
  devices::DeviceSettings d;
  d.stream_to_device = s.audio.stream == StreamAudio::Device;
  d.stream_device = s.audio.stream_device;
  d.monitor = s.audio.monitor;
  d.monitor_device = s.audio.monitor_device;
  d.voice_enabled = s.voice_chat.enabled;
  d.voice_output = s.voice_chat.output_device;
  d.voice_mic = s.voice_chat.mic_device;
  return d;
}

// mic_volume is carried here but not in device_settings_of, so moving the volume leaves the device
// settings equal.
voice::VoiceSettings voice_settings_of(const Settings& s) {
  voice::VoiceSettings v;
  v.enabled = s.voice_chat.enabled;
  v.output_device = s.voice_chat.output_device;
  v.mic_device = s.voice_chat.mic_device;
  v.mic_volume = s.voice_chat.mic_volume;
  return v;
}

// The directory is looked up when the hook is called, so a failure goes to that caller as a Result
// instead of ending start-up.
server::AppServerHooks pack_hooks() {
  server::AppServerHooks hooks;
  hooks.packs_dir = []() -> Result<std::filesystem::path> { return import::packs_dir(); };
  return hooks;
}

}  // namespace

std::unique_ptr<BackgroundTasks> start_background_tasks(std::shared_ptr<AppState> state, rt::Runtime& runtime) {
  auto tasks = std::make_unique<BackgroundTasks::Parts>();

  tasks->server = std::make_unique<server::OverlayServer>(runtime, server::app_server_deps(state, pack_hooks()));
  tasks->server->start();

  // The OBS status refresh, then the stream-state watcher. The watcher belongs to the tip
  // session's start-up; until that start-up exists it runs here without tip-session hooks, so it
  // publishes `obsStreaming` only. Both run for the whole process: their handles are kept past
  // the runtime's end on purpose (dropping one waits for its task, which needs the runtime).
  auto obs_ctx = commands::obs_context(*state);
  // Allocated and never deleted, so no static destructor drops the handles at process exit.
  static auto* obs_tasks = new std::vector<std::shared_ptr<void>>();
  obs_tasks->push_back(obs::start_obs_refresh_status(obs_ctx));
  obs_tasks->push_back(obs::spawn_obs_watch(obs_ctx, obs::StreamHooks{}));

  auto layer = audio::make_pulse_layer();

  voice::VoiceOptions vo;
  vo.layer = layer;
  // This callback and the ones below each hold their own reference to the state, which therefore
  // lives at least as long as they do.
  vo.settings = [state] { return voice_settings_of(store::store_get_settings(*state->store)); };
  vo.set_status = [state](std::string s, std::string detail) {
    status::status_set_voice_chat(*state->status, status::ServiceStatus{std::move(s), std::move(detail)});
  };
  tasks->voice = voice::spawn_voice_thread(
      std::move(vo), &runtime,
      audio::feed_from_watch<Settings, voice::VoiceSettings>(state->store->subscribe_settings(), voice_settings_of));

  devices::WatcherOptions wo;
  wo.runtime = &runtime;
  wo.layer = layer;
  wo.settings = audio::feed_from_watch<Settings, devices::DeviceSettings>(state->store->subscribe_settings(),
                                                                          device_settings_of);
  wo.publish = [state](DeviceList list) { status::status_set_audio_devices(*state->status, std::move(list)); };
  tasks->watcher = devices::watch_devices(std::move(wo));
  return std::make_unique<BackgroundTasks>(std::move(tasks));
}

}  // namespace qb::app
