#pragma once
// The status hub owns the one stored Status and publishes it as the "status" event, and the
// process-wide minimum-version cell that feeds its `upgradeRequired`.
//
// Every setter follows one pattern: lock, copy, change one part, compare, store, unlock, and emit
// only when the record changed. The hub calls nothing while it holds its lock, and the cell's
// lock is never held together with the hub's. Callers that own a lock of their own (the overlay
// client registry) may call setters while holding it; the engine calls them only after releasing
// its mutex.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "status/event_sink.hpp"
#include "status/status.hpp"

namespace qb::status {

// The demanded minimum application version; absent until the first demand, never absent again.
class MinVersionCell {
 public:
  // Takes the demand when nothing (or an empty text) is stored, or when it ranks above the
  // stored version; an equal, lower or unparseable demand changes nothing.
  void demand(std::string_view version);
  std::optional<std::string> value() const;

  // The process-wide cell.
  static MinVersionCell& global();

 private:
  mutable std::mutex mu_;
  std::optional<std::string> value_;
};

class StatusHub {
 public:
  explicit StatusHub(std::shared_ptr<EventSink> sink, MinVersionCell& cell = MinVersionCell::global());
  StatusHub(const StatusHub&) = delete;
  StatusHub& operator=(const StatusHub&) = delete;

  // The update pattern; `change` runs under the hub's lock on a copy and must call nothing.
  void update(const std::function<void(Status&)>& change);
  // The same for the OBS entry, with the last OBS version text shown, which a failure in
  // between does not erase.
  void update_obs(const std::function<void(ServiceStatus& obs, std::string& version)>& change);

  // The stored record with `upgradeRequired` taken from the cell.
  Status snapshot() const;
  // The stored record as it is, without a copy (its `upgradeRequired` is not the cell's): for
  // readers of a part or two on the play path.
  std::shared_ptr<const Status> shared() const;

  MinVersionCell& cell() const { return cell_; }
  // No event leaves after this returns (the windows are going away).
  void detach_sink();

 private:
  std::shared_ptr<EventSink> sink_;
  MinVersionCell& cell_;
  mutable std::mutex mu_;
  // The stored record, replaced whole by each change: readers and the event share it uncopied.
  std::shared_ptr<const Status> status_ = std::make_shared<const Status>();
  std::uint64_t version_ = 0;  // counts stored records, under mu_
  std::string obs_version_;    // under mu_
  // Emits go out one at a time in record order: a record older than one already emitted is
  // dropped, since the newer one holds its change too.
  std::mutex emit_mu_;
  std::uint64_t emitted_ = 0;
};

std::shared_ptr<StatusHub> status_hub_new(std::shared_ptr<EventSink> sink);
Status status_snapshot(const StatusHub& hub);

// ---- setters, one per source of state
// `states` are the reported audio states of the connected overlay pages in ascending client-id
// order.
void set_overlay_client_states(StatusHub& hub, const std::vector<std::string>& states);
// The overlay client registry's map (client id to audio state text), in its own key order.
template <class Map>
void status_set_overlay_clients(StatusHub& hub, const Map& clients) {
  std::vector<std::string> states;
  states.reserve(clients.size());
  for (const auto& [id, state] : clients) states.push_back(state);
  set_overlay_client_states(hub, states);
}

void status_set_overlay_url(StatusHub& hub, std::string url);
void status_set_remote_url(StatusHub& hub, std::optional<std::string> url);
void status_update_remote_url(StatusHub& hub, const std::optional<std::string>& url);
void set_remote_error(StatusHub& hub, const std::optional<std::string>& error);
void status_set_server_started(StatusHub& hub, std::string overlay_url, std::optional<std::string> remote_url,
                               std::uint16_t port);
void status_set_server_error(StatusHub& hub, std::string error);
void status_clear_overlay_url(StatusHub& hub);
void status_set_twitch(StatusHub& hub, std::string_view state, std::string detail);
void status_set_obs(StatusHub& hub, std::string_view state, std::string detail);
void status_put_obs(StatusHub& hub, ServiceStatus obs);
// "connected", unless it already is, with the last OBS version text seen (an action that
// worked after one that failed).
void status_set_obs_connected(StatusHub& hub);
void status_set_obs_error(StatusHub& hub, const Error& error);
void status_set_obs_streaming(StatusHub& hub, bool streaming);

enum class TipProvider { StreamElements, Streamlabs };
void status_set_tip_source(StatusHub& hub, TipProvider provider, ServiceStatus status);
void status_set_voice_chat(StatusHub& hub, ServiceStatus status);
void status_set_update(StatusHub& hub, std::optional<UpdateInfo> update);
void status_set_playback(StatusHub& hub, std::uint32_t queue_len, std::vector<std::string> playing);
void status_set_binding_redemption(StatusHub& hub, std::optional<std::string> item_id);
void status_clear_binding_redemption(StatusHub& hub);
void status_set_paused(StatusHub& hub, bool paused);
void status_set_hotkey_errors(StatusHub& hub, HotkeyProblems problems);
void status_set_audio_devices(StatusHub& hub, DeviceList devices);
// The files the start moved aside as damaged (setup, once).
void set_moved_aside(StatusHub& hub, std::vector<MovedAside> files);
// The damaged library's offer ended: "broughtBack" with the count, or "declined"; a window opened
// later offers nothing more.
void settle_kept_library(StatusHub& hub, std::string decided, std::uint32_t brought_back);
// The media folder's sounds that belonged to no card were added as `added` cards.
void settle_orphan_sounds(StatusHub& hub, std::uint32_t added);
// Null once the launch-at-login entry matches the setting; the failure's text otherwise.
void set_launch_at_login_error(StatusHub& hub, std::optional<std::string> error);

// Records a minimum-version demand in `cell`, then publishes the cell into the hub's record.
// `hub` is null while the shared state is not registered yet: the cell keeps the demand and
// status_init_upgrade publishes it at setup.
void status_require_upgrade(MinVersionCell& cell, StatusHub* hub, std::string_view version);
inline void status_require_upgrade(StatusHub* hub, std::string_view version) {
  status_require_upgrade(hub ? hub->cell() : MinVersionCell::global(), hub, version);
}

// Setup's step: publishes the cell's value, then starts the release-policy task (whether or not
// the record changed).
void status_init_upgrade(StatusHub& hub, const std::function<void()>& start_release_policy);

}  // namespace qb::status
