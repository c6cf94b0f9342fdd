/*
 * Reads and saves the settings record and spreads a saved one to the parts of the program that
 * depend on it. A save goes to the store first, and what the store returns, not what the page
 * sent, drives the later steps: launch at login, tray language, usage signals, the "settings"
 * event and the hotkeys. The order matters, since launch at login may still correct the record
 * before it is compared, sent and answered. A token reset takes the short way of store, event and
 * answer.
 */
#include "commands/settings.hpp"

#include "analytics/signals.hpp"
#include "commands/cards.hpp"
#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "log/log.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "store/settings/settings_json.hpp"

namespace qb::commands {

// The paths are looked up in the JSON form of the settings, so they must match its member names. A
// path that leads nowhere reads null before and after and so reports no change.
const std::string_view kWatchedSettings[20] = {
    "shareUsageData", "safeMode",           "checkUpdates",      "launchAtLogin",     "playMode",
    "streamApp",      "language",           "audio.stream",      "audio.monitor",     "twitch.enabled",
    "remote.enabled", "tips.trunePlayer",   "tips.truneTts",     "voiceChat.enabled", "stage.previewBackground",
    "stage.canvas",   "stage.comboEnabled", "stage.tipLinkMode", "stage.tipLinkQr",   "stage.credit"};

namespace {

// The member at a dotted path; null when a member is missing or a step is not an object.
json::Value at_path(const json::Value& root, std::string_view path) {
  // A pointer walks down the tree, so just the value found is copied. For "audio.stream" the first
  // round steps into "audio" and cuts the path to "stream"; the second finds no dot and returns
  // that member.
  const json::Value* v = &root;
  while (true) {
    auto dot = path.find('.');
    std::string_view step = path.substr(0, dot);
    v = v->is_object() ? v->find(step) : nullptr;
    if (!v) return json::Value();
    if (dot == std::string_view::npos) return *v;
    path.remove_prefix(dot + 1);
  }
}

std::string settings_json(const Settings& settings) {
  std::string out;
  write_settings_json(settings, out);
  return out;
}

// The event carries the same bytes as the answer.
void emit_settings(const AppState& state, const std::string& payload) {
  // Without a desktop there is nobody to tell. A failed event is just logged, because the store
  // already holds the change.
  if (!state.app) return;
  if (auto r = state.app->emit("settings", payload); !r)
    log::warn("commands", "emitting settings: {}", r.error().display());
}

}  // namespace

Answer save_settings_body(const std::shared_ptr<AppState>& state, Settings settings) {
  // Taken before the replace, as the language check and the change signals below need the old
  // values.
  const Settings before = store::store_get_settings(*state->store);
  auto first = store::store_replace_settings(*state->store, std::move(settings));
  if (!first) return store_failure(*state, first.error());
  Settings saved = std::move(*first);

  // A failed correction still lets the steps below run from the first saved record: otherwise a
  // usage-data opt-out, the windows and the hotkeys would all miss a save that did happen.
  std::optional<Error> correction_error;
  if (state->app) {
    std::optional<std::string> refused;
    bool in_force = state::apply_launch_at_login(state->app->launch_at_login(), saved.launch_at_login, &refused);
    if (state->status) status::set_launch_at_login_error(*state->status, std::move(refused));
    // The record must say what is really in force: if launch at login was wanted but refused,
    // false is stored and the page gets that back.
    if (in_force != saved.launch_at_login) {
      if (auto corrected = store::store_set_launch_at_login(*state->store, in_force)) saved = std::move(*corrected);
      else correction_error = corrected.error();
    }
  }

  if (saved.language != before.language)
    if (auto& relabel = state->engine->ports().set_tray_language) relabel(saved.language);
  // Set ahead of the loop below, so the changes are recorded under the new choice and not the old
  // one.
  analytics::analytics_set_enabled(saved.share_usage_data);
  analytics::set_onboarded(saved.onboarded);

  // Compared after the correction, so a launch at login that went from false to true and was put
  // back to false counts as unchanged.
  const json::Value was = settings_to_value(before);
  const json::Value now = settings_to_value(saved);
  for (auto path : kWatchedSettings) {
    json::Value value = at_path(now, path);
    if (at_path(was, path) == value) continue;
    json::Value props = json::Value::object();
    props["key"] = path;
    props["value"] = std::move(value);
    analytics::analytics_record("settings.changed", std::move(props));
  }

  // Written out before the record is moved into the answer at the end.
  const std::string text = settings_json(saved);
  emit_settings(*state, text);
  reregister_hotkeys(state);
  // Reported last, when the event and the hotkeys have already followed the stored record.
  if (correction_error) return store_failure(*state, *correction_error);
  return saved_answer(*state, std::move(saved));
}

Answer reset_remote_token(const std::shared_ptr<AppState>& state) {
  auto saved = store::store_reset_remote_token(*state->store);
  if (!saved) return store_failure(*state, saved.error());
  std::string text = settings_json(*saved);
  emit_settings(*state, text);
  return json_answer(std::move(text));
}

std::vector<CommandRow> settings_commands() {
  // The any must hold a Settings, since the save_settings row takes it out again with
  // record<Settings>(0).
  RecordReader settings_reader = [](const json::Value& v) -> json::Expected<std::any> {
    auto r = read_settings_arg(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
  };
  return {
      {"get_settings",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) { return json_answer(settings_json(store::store_get_settings(*c.state->store))); }},
      {"save_settings",
       Runs::caller,
       Needs::state,
       {{"settings", Form::record, settings_reader}},
       [](Call& c) { return save_settings_body(c.state, std::move(c.args.record<Settings>(0))); }},
      {"reset_remote_token", Runs::caller, Needs::state, {}, [](Call& c) { return reset_remote_token(c.state); }},
  };
}

}  // namespace qb::commands
