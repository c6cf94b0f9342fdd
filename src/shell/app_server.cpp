#include "shell/app_server.hpp"

#include "engine/control.hpp"
#include "engine/engine.hpp"
#include "engine/play.hpp"
#include "server/settings_view.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"

namespace qb::shell {

using server::ApiSource;
using server::LibraryCard;
using server::ServerDeps;
using server::ServerServices;
using server::ServerStatusView;
using server::SettingsSource;
using server::SettingsView;

namespace {

engine::PlaySource play_source(ApiSource s) {
  if (s == ApiSource::Remote) return engine::RemoteSource{};
  return engine::ApiSource{};
}

// Every play, stop and pause goes to the play control; the store and the status hub serve the rest.
class AppServices final : public ServerServices {
 public:
  AppServices(std::shared_ptr<AppState> state, ServerHooks hooks)
      : state_(std::move(state)), hooks_(std::move(hooks)), plays_(state_->plays) {}

  std::vector<LibraryCard> library() override {
    std::vector<LibraryCard> out;
    store::with_library(*state_->store, [&](const std::vector<Item>& items) {
      out.reserve(items.size());
      for (const Item& item : items)
        out.push_back(
            {item.id, item.name, item.emoji, item.color, item.tags, item.sound.has_value(), item.visual.has_value()});
    });
    return out;
  }
  std::optional<std::uint64_t> library_version() override { return state_->store->library_version(); }
  std::filesystem::path media_dir() override { return state_->store->media_dir(); }
  Result<std::filesystem::path> packs_dir() override {
    if (hooks_.packs_dir) return hooks_.packs_dir();
    return fail("the packs folder is not known");
  }

  std::optional<Item> find_card(std::string_view id, std::string_view name_key) override {
    return plays_->find_card(id, name_key);
  }
  Result<std::string> play_card(Item card, ApiSource source) override {
    return plays_->play_card(std::move(card), play_source(source));
  }
  std::optional<PlayNow> play_card_now(Item& card, ApiSource source) override {
    auto now = plays_->play_card_now(card, play_source(source));
    if (!now) return std::nullopt;
    return PlayNow{std::move(now->outcome), std::move(now->after)};
  }
  Result<std::string> play_random(const std::optional<std::string>& tag, ApiSource source) override {
    return plays_->play_random(tag, play_source(source));
  }
  void stop_all() override { plays_->stop_all(); }
  void set_paused(bool paused) override { plays_->set_paused(paused); }
  bool paused() override { return plays_->paused(); }
  // Read on the network thread: the status that follows is published from the engine's timer.
  void play_ended(const std::string& play_id) override {
    engine::engine_play_ended(*state_->engine, play_id, engine::EndStatus::Soon);
  }
  void answer_play_waiter(const std::string& play_id, const std::string& audio, bool obs) override {
    engine::answer_play_waiter(*state_->engine, play_id, audio, obs);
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
  void status_set_remote_error(const std::optional<std::string>& error) override {
    status::set_remote_error(*state_->status, error);
  }
  void status_set_overlay_clients(const std::vector<std::string>& states) override {
    status::set_overlay_client_states(*state_->status, states);
  }
  ServerStatusView status_snapshot() override {
    auto s = status::status_snapshot(*state_->status);
    return {s.overlay_url, s.server_base, s.remote_url, s.server_error};
  }

  std::string tip_url() override { return hooks_.tip_url ? hooks_.tip_url() : std::string(); }
  void analytics_record(std::string_view event, std::string_view properties) override {
    if (hooks_.analytics) hooks_.analytics(event, properties);
  }

 private:
  std::shared_ptr<AppState> state_;
  ServerHooks hooks_;
  std::shared_ptr<engine::PlayControl> plays_;
};

// Subscribes to the store's own settings watch.
class StoreSettingsSource final : public SettingsSource {
 public:
  explicit StoreSettingsSource(std::shared_ptr<store::Store> store) : store_(std::move(store)) {}
  std::unique_ptr<SettingsView> subscribe() override {
    return std::make_unique<server::WatchSettingsView<Settings>>(store_->subscribe_settings(), server::config_of);
  }

 private:
  std::shared_ptr<store::Store> store_;
};

}  // namespace

ServerDeps server_deps(std::shared_ptr<AppState> state, ServerHooks hooks) {
  ServerDeps deps;
  deps.broadcast = state->overlay_tx;
  deps.settings = std::make_shared<StoreSettingsSource>(state->store);
  deps.services = std::make_shared<AppServices>(std::move(state), std::move(hooks));
  return deps;
}

}  // namespace qb::shell
