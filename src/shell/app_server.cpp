#include "shell/app_server.hpp"

#include <sched.h>

#include <algorithm>

#include "engine/engine.hpp"
#include "engine/play.hpp"
#include "hotkeys/random_play.hpp"
#include "runtime/held.hpp"
#include "runtime/serial.hpp"
#include "server/settings_view.hpp"
#include "state/app_state.hpp"
#include "status/coalescing_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "text/text.hpp"

namespace qb::app {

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

class AppServices final : public ServerServices {
 public:
  AppServices(std::shared_ptr<AppState> state, ServerHooks hooks) : state_(std::move(state)), hooks_(std::move(hooks)) {
    // What a play leaves for after its answer runs on the blocking pool, one piece at a time so
    // activity entries keep their order; without a pool every play goes there whole.
    if (auto* runtime = state_->runtime)
      after_ = std::make_shared<rt::SerialQueue>([runtime](std::function<void()> job) {
        runtime->spawn_blocking(std::move(job));
      });
    else if (state_->engine && state_->engine->ports().blocking)
      after_ = std::make_shared<rt::SerialQueue>(state_->engine->ports().blocking);
    // Held for a window frame: plays in quick succession leave the pool asleep until their burst
    // is over, and each runs with the network thread to itself.
    if (after_ && state_->engine && state_->engine->ports().timers)
      held_ = std::make_shared<rt::HeldQueue>(*state_->engine->ports().timers, status::kWindowFrameInterval, after_);
  }

  std::vector<LibraryCard> library() override {
    std::vector<LibraryCard> out;
    store::store_with_library(*state_->store, [&](const std::vector<Item>& items) {
      out.reserve(items.size());
      for (const Item& item : items)
        out.push_back({item.id, item.name, item.emoji, item.color, item.tags, item.sound.has_value(),
                       item.visual.has_value()});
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
    if (auto card = store::store_get_item(*state_->store, id)) return card;
    std::optional<Item> found;
    store::store_with_library(*state_->store, [&](const std::vector<Item>& items) {
      auto named =
          std::ranges::find_if(items, [&](const Item& item) { return text::lower_case_equals(item.name, name_key); });
      if (named != items.end()) found = *named;
    });
    return found;
  }
  Result<std::string> play_card(Item card, ApiSource source) override {
    return engine::request_play(*state_->engine, {std::move(card), play_source(source), false, false, std::nullopt})
        .outcome;
  }
  std::optional<PlayNow> play_card_now(Item& card, ApiSource source) override {
    if (!after_) return std::nullopt;
    // Gathered, not queued: queueing wakes a pool thread, which would compete with the network
    // thread before the play's frame is out. The server hands the batch on afterwards.
    auto batch = std::make_shared<std::vector<std::function<void()>>>();
    auto outcome = engine::try_play_card_now(*state_->engine, card, play_source(source),
                                             [batch](std::function<void()> work) { batch->push_back(std::move(work)); });
    if (!outcome) return std::nullopt;
    PlayNow now{std::move(*outcome), nullptr};
    if (!batch->empty())
      now.after = [q = after_, held = held_, batch] {
        auto work = [batch] {
          for (auto& piece : *batch) piece();
          // A burst runs many plays' work back to back, often on the core the network thread
          // or the caller last ran on. The kernel may leave a thread woken there waiting until
          // the running one's slice is over (milliseconds): giving way after each play's few
          // microseconds lets the next play in. A yield with no one waiting costs a system call.
          sched_yield();
        };
        if (held) held->push(std::move(work));
        else q->push(std::move(work));
      };
    return now;
  }
  Result<std::string> play_random(const std::optional<std::string>& tag, ApiSource source) override {
    return hotkeys::play_random(*state_->engine, tag, play_source(source));
  }
  void stop_all() override {
    if (hooks_.live_stop_all) hooks_.live_stop_all();
    engine::engine_stop_all(*state_->engine);
  }
  void set_paused(bool paused) override { engine::engine_set_paused(*state_->engine, paused); }
  bool paused() override { return state_->engine->is_paused(); }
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
    status::status_set_remote_error(*state_->status, error);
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
  std::shared_ptr<rt::SerialQueue> after_;
  std::shared_ptr<rt::HeldQueue> held_;
};

// Subscribes to the store's own settings watch.
class StoreSettingsSource final : public SettingsSource {
 public:
  explicit StoreSettingsSource(std::shared_ptr<store::Store> store) : store_(std::move(store)) {}
  std::unique_ptr<SettingsView> subscribe() override {
    return std::make_unique<server::WatchSettingsView<Settings>>(store_->subscribe_settings(),
                                                                 server::config_of);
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

}  // namespace qb::app
