/*
 * Joins the running application to the interfaces the server works through. Calls on
 * ServerServices go to the store, the engine or the status hub of one shared AppState, or to an
 * optional hook. Settings flow through a subscription instead: the store's watch is wrapped in a
 * view that passes its values through server_config_of, which keeps the part the server follows.
 * app_server_deps bundles both with the overlay broadcast, and the objects it makes share
 * ownership of the state or store they use.
 */
#include "server/app_server.hpp"

#include "engine/engine.hpp"
#include "engine/play.hpp"
#include "ids/ids.hpp"
#include "server/settings_view.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "text/text.hpp"

namespace qb::server {

namespace {

std::string tip_link_word(TipLinkMode m) {
  switch (m) {
    case TipLinkMode::Off: return "off";
    case TipLinkMode::AfterAlerts: return "afterAlerts";
    case TipLinkMode::Always: return "always";
  }
  // Reached only when the mode holds a value outside the enumerators. The switch has no default,
  // so a compiler can warn when a new mode is left out.
  return "afterAlerts";
}

engine::PlaySource play_source(ApiSource s) {
  if (s == ApiSource::Remote) return engine::RemoteSource{};
  return engine::ApiSource{};
}

// Keeps the AppState alive as long as the services are held. The hooks are fixed at construction,
// and each is tested before its call because an empty std::function throws when invoked.
class AppServices final : public ServerServices {
 public:
  AppServices(std::shared_ptr<AppState> state, AppServerHooks hooks) : state_(std::move(state)), hooks_(std::move(hooks)) {}

  std::vector<LibraryCard> library() override {
    std::vector<LibraryCard> out;
    // The braces fill each card by position. The last two values are both bool, so swapping sound
    // and visual would still compile.
    for (const Item& item : store::store_copy_library(*state_->store))
      out.push_back({item.id, item.name, item.emoji, item.color, item.tags, item.sound.has_value(),
                     item.visual.has_value()});
    return out;
  }
  std::filesystem::path media_dir() override { return state_->store->media_dir(); }
  Result<std::filesystem::path> packs_dir() override {
    if (hooks_.packs_dir) return hooks_.packs_dir();
    return fail("the packs folder is not known");
  }

  Result<std::string> play_item_by_id(const std::string& id, ApiSource source) override {
    return engine::play_item_by_id(*state_->engine, id, play_source(source), false);
  }
  // Collects the ids of items that have a sound or a visual and, when a tag is given, carry it
  // ignoring ASCII case: "Cats" finds an item tagged "cats". The pick then takes the same path as
  // a play by id.
  Result<std::string> play_random(const std::optional<std::string>& tag, ApiSource source) override {
    std::vector<std::string> candidates;
    for (const Item& item : store::store_copy_library(*state_->store)) {
      if (!item.sound && !item.visual) continue;
      if (tag && std::none_of(item.tags.begin(), item.tags.end(),
                              [&](const std::string& t) { return text::ascii_iequals(t, *tag); }))
        continue;
      candidates.push_back(item.id);
    }
    // Must come before the draw: with no candidates there is no valid index to pick.
    if (candidates.empty()) return fail("no matching items");
    return play_item_by_id(candidates[ids::random_below(candidates.size())], source);
  }
  void stop_all() override {
    if (hooks_.live_stop_all) hooks_.live_stop_all();
    engine::engine_stop_all(*state_->engine);
  }
  void set_paused(bool paused) override { engine::engine_set_paused(*state_->engine, paused); }
  bool paused() override { return state_->engine->is_paused(); }
  void play_ended(const std::string& play_id) override { engine::engine_play_ended(*state_->engine, play_id); }
  void answer_play_waiter(const std::string& play_id, const std::string& audio, bool obs) override {
    // This engine call takes the bare state rather than the engine, so the lock is taken here and
    // held until it returns.
    std::lock_guard g(state_->engine->mu);
    engine::answer_play_waiter(state_->engine->state, play_id, audio, obs);
  }

  void status_set_server_started(const std::string& overlay_url, const std::optional<std::string>& remote_url,
                                 std::uint16_t port) override {
    status::status_set_server_started(*state_->status, overlay_url, remote_url, port);
  }
  void status_set_server_error(const std::string& message) override {
    status::status_set_server_error(*state_->status, message);
  }
  void status_clear_overlay_url() override { status::status_clear_overlay_url(*state_->status); }
  void status_set_overlay_url(const std::string& url) override { status::status_set_overlay_url(*state_->status, url); }
  void status_set_remote_url(const std::optional<std::string>& url) override {
    status::status_set_remote_url(*state_->status, url);
  }
  void status_set_overlay_clients(const std::vector<std::string>& states) override {
    status::status_set_overlay_client_states(*state_->status, states);
  }
  ServerStatusView status_snapshot() override {
    auto s = status::status_snapshot(*state_->status);
    return {s.overlay_url, s.server_base, s.remote_url, s.server_error};
  }

  // Without a hook the address is an empty string, not an error.
  std::string tip_url() override { return hooks_.tip_url ? hooks_.tip_url() : std::string(); }
  void analytics_record(std::string_view event, std::string_view properties) override {
    if (hooks_.analytics) hooks_.analytics(event, properties);
  }

 private:
  std::shared_ptr<AppState> state_;
  AppServerHooks hooks_;
};

// Subscribes to the store's own settings watch.
class StoreSettingsSource final : public SettingsSource {
 public:
  explicit StoreSettingsSource(std::shared_ptr<store::Store> store) : store_(std::move(store)) {}
  std::unique_ptr<SettingsView> subscribe() override {
    return std::make_unique<WatchSettingsView<Settings>>(store_->subscribe_settings(), server_config_of);
  }

 private:
  std::shared_ptr<store::Store> store_;
};

}  // namespace

ServerConfig server_config_of(const Settings& s) {
  ServerConfig c;
  c.overlay_port = s.overlay_port;
  c.remote_enabled = s.remote.enabled;
  c.remote_token = s.remote.token;
  // Every canvas other than Portrait becomes false here.
  c.portrait = s.stage.canvas == StageCanvas::Portrait;
  c.stage.safe_margin = s.stage.safe_margin;
  for (const auto& r : s.stage.avoid) c.stage.avoid.push_back({r.x, r.y, r.w, r.h, r.label});
  c.stage.combo_enabled = s.stage.combo_enabled;
  c.stage.tip_link_mode = tip_link_word(s.stage.tip_link_mode);
  c.stage.tip_link_qr = s.stage.tip_link_qr;
  c.stage.credit = s.stage.credit;
  return c;
}

ServerDeps app_server_deps(std::shared_ptr<AppState> state, AppServerHooks hooks) {
  ServerDeps deps;
  deps.broadcast = state->overlay_tx;
  deps.settings = std::make_shared<StoreSettingsSource>(state->store);
  // The state is moved from here, so the lines that read it must stay above; after the move the
  // pointer is null.
  deps.services = std::make_shared<AppServices>(std::move(state), std::move(hooks));
  return deps;
}

}  // namespace qb::server
