/*
 * Adapts the application state to the interfaces the local server depends on. `server_deps` fills
 * the dependency record: the broadcast and the play control are handed over directly, settings go
 * through a source that opens a converted view of the store's watch, and the rest goes through a
 * service object that forwards to the store, the status hub or an optional hook. Both adapters
 * hold shared pointers, so what they forward to lives at least as long as they do.
 */
#include "shell/app_server.hpp"

#include "engine/control.hpp"
#include "server/settings_view.hpp"
#include "settings_copies/settings_copies.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"

namespace qb::shell {

using server::LibraryCard;
using server::ServerDeps;
using server::ServerServices;
using server::ServerStatusView;
using server::SettingsSource;
using server::SettingsView;

namespace {

// The store and the status hub; the hooks serve the rest. Plays go straight to the play control.
class AppServices final : public ServerServices {
 public:
  AppServices(std::shared_ptr<AppState> state, ServerHooks hooks)
      : state_(std::move(state)), hooks_(std::move(hooks)) {}

  // The cards are built inside the callback, while the items are at hand, and returned by value,
  // so the result does not refer to the store's list. Sound and visual shrink to flags that say
  // whether the item has one.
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
  // An unset hook is an error here because there is no folder to fall back on; the other two hooks
  // have a harmless answer, an empty string for the tip link and nothing done for analytics.
  Result<std::filesystem::path> packs_dir() override {
    if (hooks_.packs_dir) return hooks_.packs_dir();
    return fail("the packs folder is not known");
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
    // Filled by position, so the order must match the members of `ServerStatusView`; swapping two
    // values of the same type would still compile.
    return {s.overlay_url, s.server_base, s.remote_url, s.server_error};
  }

  std::string tip_url() override { return hooks_.tip_url ? hooks_.tip_url() : std::string(); }
  void analytics_record(std::string_view event, std::string_view properties) override {
    if (hooks_.analytics) hooks_.analytics(event, properties);
  }

 private:
  std::shared_ptr<AppState> state_;
  ServerHooks hooks_;
};

// Subscribes to the store's own settings watch.
class StoreSettingsSource final : public SettingsSource {
 public:
  explicit StoreSettingsSource(std::shared_ptr<store::Store> store) : store_(std::move(store)) {}
  // Each call opens a subscription of its own. The view is given `server_config_of` as its
  // converter, so the server works with its own record and not with the whole `Settings`.
  std::unique_ptr<SettingsView> subscribe() override {
    return std::make_unique<server::WatchSettingsView<Settings>>(store_->subscribe_settings(),
                                                                 settings_copies::server_config_of);
  }

 private:
  std::shared_ptr<store::Store> store_;
};

}  // namespace

// `state` must not be null, and its members are read straight away: a play control set on it after
// this call does not reach the server.
ServerDeps server_deps(std::shared_ptr<AppState> state, ServerHooks hooks) {
  ServerDeps deps;
  deps.broadcast = state->overlay_tx;
  deps.settings = std::make_shared<StoreSettingsSource>(state->store);
  deps.plays = state->plays;
  // Comes last because it moves `state` away; the lines above still read from it.
  deps.services = std::make_shared<AppServices>(std::move(state), std::move(hooks));
  return deps;
}

}  // namespace qb::shell
