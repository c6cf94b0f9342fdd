/*
 * Brings the app up in two halves that meet in the shared AppState. The first, setup_services,
 * runs on its own thread beside the main loop: it opens the store, builds the status hub, the
 * engine and the live part on top of it, fills the state from them and starts the background
 * tasks. The second, setup_desktop, takes that finished state on the main thread and adds hotkeys,
 * tray, launch at login and window. Parts that need each other before both exist are joined
 * through weak slots, filled once the later one is made.
 */
#include "shell/setup.hpp"

#include "analytics/analytics.hpp"
#include "analytics/signals.hpp"
#include "analytics/summaries.hpp"
#include "commands/cards.hpp"
#include "engine/audio_port.hpp"
#include "engine/control.hpp"
#include "engine/engine.hpp"
#include "feedback/feedback.hpp"
#include "hotkeys/register.hpp"
#include "import/packs.hpp"
#include "json/parse.hpp"
#include "live/app.hpp"
#include "log/log.hpp"
#include "net/service_config.hpp"
#include "obs/actions.hpp"
#include "overlay/protocol.hpp"
#include "paths/paths.hpp"
#include "release_policy/policy.hpp"
#include "shell/background.hpp"
#include "shell/pack_startup.hpp"
#include "shell/shell.hpp"
#include "shell/start_watch.hpp"
#include "shell/startup_trace.hpp"
#include "state/launch_at_login.hpp"
#include "status/coalescing_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "tts/speech.hpp"
#include "updater/updater.hpp"

namespace qb::shell {

// Only a store that can't be opened makes this fail; nothing after that returns an error. Jobs and
// tasks started here keep references to ctx and its runtime, so the caller must keep both alive
// until they have ended.
Result<std::shared_ptr<AppState>> setup_services(SetupContext& ctx,
                                                 const std::function<void(std::shared_ptr<AppState>)>& manage) {
  auto data_dir = paths::data_dir();
  start_step("opening the store");
  auto store = store::store_open(data_dir);
  if (!store) return fail(store.error());
  // Before anything else can read the library or any command can run.
  start_step("preparing the sound packs");
  prepare_packs_at_startup(**store, import::packs_dir());
  start_step("setting up the engine and the services");
  startup_mark("store-opened");

  // Status and activity reach the windows in batches from a timer, a few a second while plays stream.
  auto windows =
      std::make_shared<status::CoalescingEventSink>(ctx.desktop, rt::SystemClock::instance(), ctx.runtime.timers());
  auto hub = status::status_hub_new(windows);
  report_moved_aside(**store, *hub);
  auto overlay = make_overlay_broadcast();

  engine::EnginePorts ports;
  ports.store = *store;
  ports.status = hub;
  ports.overlay = overlay;
  ports.events = windows;
  ports.timers = &ctx.runtime.timers();
  ports.spawn_audio = engine::system_audio_spawner();
  // Properties that don't parse as JSON drop the whole event without a word.
  ports.analytics = [](std::string_view event, std::string properties) {
    if (auto v = json::parse(properties)) analytics::analytics_record(event, std::move(*v));
  };
  // Filled once the shared state exists; plays before that are not counted.
  auto state_slot = std::make_shared<std::weak_ptr<AppState>>();
  // The slot is weak because the state owns the engine and this port goes into the engine: a
  // strong pointer would close a ring that keeps both alive. The live part's stream-end counter
  // uses the same slot, since the state owns that part too. While the lock gives null, the call
  // does nothing.
  ports.count_play = [state_slot] {
    if (auto s = state_slot->lock()) feedback::feedback_count_play(*s, feedback::local_today());
  };
  // Answers false as long as there is no state or the state has no live part.
  ports.live_session = [state_slot] {
    auto s = state_slot->lock();
    return s && s->live && live::session_running(*s->live);
  };
  // Takes the analytics port set above, so it has to stay below that assignment and above the move
  // of the ports into the engine.
  ports.speech = tts::speech_port(ctx.runtime, ports.analytics);
  ports.obs = obs::make_obs_action_queue(ctx.runtime);
  ports.blocking = [&runtime = ctx.runtime](std::function<void()> job) { runtime.spawn_blocking(std::move(job)); };
  // The tray's pause tick follows the engine; the engine exists only after its ports do.
  auto engine_slot = std::make_shared<std::weak_ptr<engine::Engine>>();
  // With no engine to ask, the menu is built as not paused.
  ports.set_tray_language = [desktop = ctx.desktop, engine_slot](const std::string& language) {
    auto e = engine_slot->lock();
    desktop->set_tray_menu(tray_menu(language, e && e->is_paused()));
  };
  // The ports are moved from here on, so whatever reads them belongs above this line.
  auto engine = engine::engine_new(std::move(ports));
  *engine_slot = engine;

  auto overlay_tx = std::make_shared<OverlayBroadcast>(overlay);
  live::LiveAppParts live_parts;
  live_parts.data_dir = data_dir;
  live_parts.events = ctx.desktop;
  live_parts.store = *store;
  live_parts.engine = engine;
  live_parts.status = hub;
  live_parts.overlay = overlay_tx;
  live_parts.runtime = &ctx.runtime;
  live_parts.services = &net::app_services();
  live_parts.app_version = std::string(release_policy::app_version());
  live_parts.analytics = &analytics::analytics_record;
  live_parts.count_stream_end = [state_slot] {
    if (auto s = state_slot->lock()) feedback::feedback_count_stream_end(*s, rt::SystemClock::instance().now());
  };
  auto live = live::state_for_app(std::move(live_parts));

  analytics::AnalyticsOptions usage;
  usage.app_id = net::app_services().usage_app_id;
  usage.endpoint = net::app_services().usage_endpoint;
  // A null result skips both the launch event and the send task.
  if (auto a = analytics::analytics_init(ctx.runtime, **store, data_dir, std::move(usage))) {
    auto language = store::store_get_settings(**store).language;
    ctx.runtime.spawn_blocking([a, language] { analytics::track_app_launched(*a, language); });
    analytics::start_send_task(ctx.runtime, a);
  }

  auto state = std::make_shared<AppState>();
  state->app = ctx.desktop.get();
  state->store = *store;
  state->engine = engine;
  state->status = hub;
  state->overlay_tx = overlay_tx;
  state->runtime = &ctx.runtime;
  // The service configuration isn't the state's to free, so the pointer gets a deleter that does
  // nothing.
  state->services = std::shared_ptr<const net::ServiceConfig>(&net::app_services(), [](const net::ServiceConfig*) {});
  state->live = live;
  engine::PlayControlPorts controls;
  controls.stop_live = [live] { live::live_stop_all(*live); };
  controls.blocking = [&runtime = ctx.runtime](std::function<void()> job) { runtime.spawn_blocking(std::move(job)); };
  state->plays = engine::play_control_new(engine, std::move(controls));
  // From this call on other threads can fetch the state, so every field has to be filled before
  // it.
  manage(state);
  *state_slot = state;

  // Speech files of earlier runs; none of this run exists before a task starts.
  std::set<std::string, std::less<>> in_use;
  // Gathers the media names of every saved item, so the cleanup is told which files cards still
  // use.
  store::with_library(**store, [&](const std::vector<Item>& items) {
    for (const auto& item : items)
      for (auto& name : store::media_names_of(item)) in_use.insert(std::move(name));
  });
  tts::cleanup_tts_files((*store)->media_dir(), in_use);

  start_step("starting the background tasks");
  // The tasks are kept in ctx, not in the state, so that shutdown can end them first and let go of
  // the state afterwards.
  ctx.tasks = start_background_tasks(state, ctx.runtime);
  // Cards a kill left unmeasured (just after "Add them as memes") get their length and level now.
  ctx.runtime.spawn_blocking([state] { commands::measure_unlevelled_library(state); });
  updater::start_update_check(ctx.runtime, state);
  status::status_init_upgrade(*hub, [&ctx, hub] {
    release_policy::start_release_policy_task(ctx.runtime, net::app_services().tip_api_base, hub);
  });
  analytics::start_usage_snapshot_task(ctx.runtime, state);
  start_step("waiting for the main thread to set up the windows");
  return state;
}

// With nothing set aside, the status isn't touched.
void report_moved_aside(const store::Store& store, status::StatusHub& status) {
  const auto& moved = store.opened().set_aside;
  if (moved.empty()) return;
  std::vector<status::MovedAside> told;
  for (const auto& m : moved) {
    status::MovedAside t;
    t.file = m.file.filename().string();
    t.kept = m.kept.string();
    // A recovery kind not named here is sent as an empty string.
    t.recovered = m.recovered == store::Recovered::copy                   ? "copy"
                  : m.recovered == store::Recovered::copy_for_missing     ? "missing"
                  : m.recovered == store::Recovered::some                 ? "some"
                  : m.recovered == store::Recovered::some_of_damaged_copy ? "missingDamaged"
                                                                          : "";
    t.from_copy = m.from_copy;
    t.reset = m.reset;
    // Caps instead of wrapping: 5,000,000,000 becomes 4,294,967,295, where a bare cast would give
    // 705,032,704.
    const auto count = [](std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); };
    t.cards = count(m.whole_cards);
    t.beside = count(m.beside_cards);
    t.unreadable = count(m.unreadable_cards);
    t.orphans = count(m.orphan_cards);
    t.earlier = m.earlier;
    told.push_back(std::move(t));
  }
  status::set_moved_aside(status, std::move(told));
}

// Brings the saved setting in line with what is really in force. If the setting is true but
// applying it returns false, false is saved, and the refusal text, if there is one, goes to the
// status.
void reconcile_launch_at_login(state::LaunchAtLoginPlugin& plugin, store::Store& store, status::StatusHub& status) {
  // Neither a refused entry nor a refused save of the state in force stops the start: both are
  // logged, and the settings show the refusal from the status.
  auto settings = store::store_get_settings(store);
  std::optional<std::string> refused;
  bool in_force = state::apply_launch_at_login(plugin, settings.launch_at_login, &refused);
  status::set_launch_at_login_error(status, std::move(refused));
  // Settings are written only on a difference, so a usual start saves nothing here.
  if (in_force != settings.launch_at_login) {
    if (auto r = store::store_set_launch_at_login(store, in_force); !r)
      log::warn("", "saving launch at login ({}): {}", in_force ? "true" : "false", r.error().display());
  }
}

// Needs the complete state and the main thread. Only a tray that can't be built is an error, and
// the caller then quits the main loop; hotkeys that fail are just logged. On success the caller
// opens the gate for the page's calls.
Status setup_desktop(SetupContext& ctx, const std::shared_ptr<AppState>& state) {
  store::Store& data = *state->store;
  start_step("registering the hotkeys");
  // Set before registering, so the pool is in place before the first key is.
  hotkeys::set_hotkey_task_pool(
      [&runtime = ctx.runtime](std::function<void()> job) { runtime.spawn_blocking(std::move(job)); });
  if (auto failed = hotkeys::register_hotkeys(state); !failed.empty()) {
    std::string joined;
    // The separator goes in front of each name but the first: F1 and F2 give "F1, F2".
    for (const auto& f : failed) joined += (joined.empty() ? "" : ", ") + f;
    log::warn("", "hotkeys not registered: {}", joined);
  }

  // The tray, in English until the saved language is applied just below.
  start_step("building the tray");
  if (auto r = ctx.desktop->build_tray(tray_menu("en", false), "Quibbet"); !r) return fail(r.error());
  set_tray_language(*state, store::store_get_settings(data).language);

  start_step("applying launch at login");
  reconcile_launch_at_login(ctx.desktop->launch_at_login(), data, *state->status);
  start_step("showing the main window");

  // Judged by this start's arguments, not by the saved setting, which the step above may just have
  // changed. A login start leaves the window unshown, with the tray already built.
  bool login_start = state::launched_at_login(ctx.args);
  if (!login_start) ctx.desktop->show_main_window();
  log::info("", "started{}", login_start ? " in the tray (login start)" : "");
  start_done();
  return {};
}

}  // namespace qb::shell
