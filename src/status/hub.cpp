/*
 * Keeps the application's status as a shared record that is replaced, not edited, and sends each
 * change to the windows as a "status" event. The setters all end in StatusHub::update, which
 * copies the record, lets the setter edit the copy and stores it if it differs. One lock guards
 * the record and a second one the sending, with version numbers keeping the events in order. The
 * required minimum version lives in a cell of its own and is copied into the record when
 * published.
 */
#include "status/hub.hpp"

#include <fmt/format.h>

#include <utility>

#include "log/log.hpp"
#include "status/semver.hpp"

namespace qb::status {

// ---------------------------------------------------------------- minimum-version cell

void MinVersionCell::demand(std::string_view version) {
  std::lock_guard g(mu_);
  // A demand replaces the value when none is held, when the held one is empty or when
  // compare_versions(held, demanded) is true; otherwise the held one stays.
  if (!value_ || value_->empty() || compare_versions(*value_, version)) value_ = std::string(version);
}

std::optional<std::string> MinVersionCell::value() const {
  std::lock_guard g(mu_);
  return value_;
}

MinVersionCell& MinVersionCell::global() {
  // One cell for the whole process, built on first use; the language makes that safe when several
  // threads arrive together.
  static MinVersionCell cell;
  return cell;
}

// ---------------------------------------------------------------- hub

StatusHub::StatusHub(std::shared_ptr<EventSink> sink, MinVersionCell& cell) : sink_(std::move(sink)), cell_(cell) {}

void StatusHub::update(const std::function<void(Status&)>& change) {
  std::shared_ptr<const Status> stored;
  std::shared_ptr<const Status> previous;  // released outside the lock
  std::uint64_t version = 0;
  {
    std::lock_guard g(mu_);
    // The one copy of an update: the candidate becomes the stored record as it is.
    auto candidate = std::make_shared<Status>(*status_);
    // Runs under mu_, so a change must be short and must not call back into the hub, which takes
    // the same lock.
    change(*candidate);
    // Setting what is already there ends here: no new version, no event.
    if (*candidate == *status_) return;
    // The payload maker below holds this pointer, so JSON written later still describes this
    // version, even if the hub has moved on.
    stored = candidate;
    previous = std::exchange(status_, std::move(candidate));
    version = ++version_;
  }
  std::lock_guard g(emit_mu_);
  // The record's lock is already released, so two updates can arrive here out of order. If version
  // 6 gets in before version 5, emitted_ is 6 and 5 is dropped; the windows already have the newer
  // record.
  if (!sink_ || version < emitted_) return;
  emitted_ = version;
  // Written when it is sent: a sink that keeps only the newest status writes one per frame.
  if (auto r = sink_->emit_made("status", [stored] { return to_json(*stored); }); !r)
    log::warn("status", "emitting status: {}", r.error().display());
}

void StatusHub::update_obs(const std::function<void(ServiceStatus&, std::string&)>& change) {
  // obs_version_ is not part of Status, but the change edits it inside update and so under mu_. A
  // change to it alone sends no event.
  update([&](Status& st) { change(st.obs, obs_version_); });
}

void StatusHub::detach_sink() {
  // Waits for an emit in progress, as that holds the same lock. Later updates are still stored,
  // just not sent.
  std::lock_guard g(emit_mu_);
  sink_.reset();
}

Status StatusHub::snapshot() const {
  Status copy = *shared();
  // Taken from the cell and not from the record, so a demand that has not been published yet shows
  // here too.
  copy.upgrade_required = cell_.value();
  return copy;
}

std::shared_ptr<const Status> StatusHub::shared() const {
  std::lock_guard g(mu_);
  // Hands out the pointer without a copy; later updates store a new record, so the caller's stays
  // as it was.
  return status_;
}

std::shared_ptr<StatusHub> status_hub_new(std::shared_ptr<EventSink> sink) {
  return std::make_shared<StatusHub>(std::move(sink));
}

Status status_snapshot(const StatusHub& hub) { return hub.snapshot(); }

// ---------------------------------------------------------------- setters

namespace {
// "running" beats "suspended" beats everything else; the worst state wins, and among equals the
// page with the greatest client id.
int audio_rank(std::string_view state) {
  if (state == "running") return 0;
  if (state == "suspended") return 1;
  return 2;
}
}  // namespace

void set_overlay_client_states(StatusHub& hub, const std::vector<std::string>& states) {
  std::optional<std::string> worst;
  int worst_rank = -1;
  for (const auto& s : states) {
    int r = audio_rank(s);
    // With >= a later equal replaces an earlier one. For running, suspended, running the ranks are
    // 0, 1, 0: the second takes over from the first, the third does not, and "suspended" is kept.
    // An empty list leaves no state and a count of 0.
    if (r >= worst_rank) {
      worst = s;
      worst_rank = r;
    }
  }
  auto count = static_cast<std::uint32_t>(states.size());
  hub.update([&](Status& st) {
    st.overlay_clients = count;
    st.overlay_audio = worst;
  });
}

void status_set_overlay_url(StatusHub& hub, std::string url) {
  // update runs the change at most once and before it returns, so the setters can capture by
  // reference and move their arguments out.
  hub.update([&](Status& st) { st.overlay_url = std::move(url); });
}

void status_set_remote_url(StatusHub& hub, std::optional<std::string> url) {
  hub.update([&](Status& st) { st.remote_url = std::move(url); });
}

void status_update_remote_url(StatusHub& hub, const std::optional<std::string>& url) {
  hub.update([&](Status& st) { st.remote_url = url; });
}

void set_remote_error(StatusHub& hub, const std::optional<std::string>& error) {
  hub.update([&](Status& st) { st.remote_error = error; });
}

void status_set_server_started(StatusHub& hub, std::string overlay_url, std::optional<std::string> remote_url,
                               std::uint16_t port) {
  std::string base = fmt::format("http://127.0.0.1:{}", port);
  // One update for all four fields, so no event shows the new addresses beside the old server
  // error.
  hub.update([&](Status& st) {
    st.overlay_url = std::move(overlay_url);
    st.server_base = std::move(base);
    st.remote_url = std::move(remote_url);
    st.server_error.reset();
  });
}

void status_set_server_error(StatusHub& hub, std::string error) {
  hub.update([&](Status& st) {
    st.overlay_url.clear();
    st.remote_url.reset();
    st.remote_error.reset();  // the server error says it all
    st.server_error = std::move(error);
  });
}

void status_clear_overlay_url(StatusHub& hub) {
  hub.update([](Status& st) { st.overlay_url.clear(); });
}

void status_set_twitch(StatusHub& hub, std::string_view state, std::string detail) {
  hub.update([&](Status& st) { st.twitch = ServiceStatus{std::string(state), std::move(detail)}; });
}

void status_put_obs(StatusHub& hub, ServiceStatus obs) {
  hub.update_obs([&](ServiceStatus& now, std::string& version) {
    // Remembers the version text for status_set_obs_connected. It has to come before the next
    // line, which moves obs.detail away; any other state or detail leaves the remembered text
    // alone.
    if (obs.state == kStateConnected && obs.detail.starts_with("OBS ")) version = obs.detail;
    now = std::move(obs);
  });
}

void status_set_obs(StatusHub& hub, std::string_view state, std::string detail) {
  status_put_obs(hub, ServiceStatus{std::string(state), std::move(detail)});
}

void status_set_obs_connected(StatusHub& hub) {
  // A failed action in between leaves the version the probe found, not an empty line.
  hub.update_obs([](ServiceStatus& now, std::string& version) {
    // When already connected nothing changes, so the detail stays and no event goes out. After an
    // error the remembered version text comes back as the detail.
    if (now.state != kStateConnected) now = ServiceStatus{kStateConnected, version};
  });
}

void status_set_obs_error(StatusHub& hub, const Error& error) {
  std::string detail = error.display();
  // Replaces the visible state only; the remembered version is kept for the next successful
  // action.
  hub.update([&](Status& st) { st.obs = ServiceStatus{kStateError, std::move(detail)}; });
}

void status_set_obs_streaming(StatusHub& hub, bool streaming) {
  hub.update([&](Status& st) { st.obs_streaming = streaming; });
}

void status_set_tip_source(StatusHub& hub, TipProvider provider, ServiceStatus status) {
  hub.update([&](Status& st) {
    (provider == TipProvider::Streamlabs ? st.streamlabs : st.streamelements) = std::move(status);
  });
}

void status_set_voice_chat(StatusHub& hub, ServiceStatus status) {
  hub.update([&](Status& st) { st.voice_chat = std::move(status); });
}

void status_set_update(StatusHub& hub, std::optional<UpdateInfo> update) {
  hub.update([&](Status& st) { st.update = std::move(update); });
}

void status_set_playback(StatusHub& hub, std::uint32_t queue_len, std::vector<std::string> playing) {
  // Queue length and playing list change together, so one event carries a matching pair.
  hub.update([&](Status& st) {
    st.queue_len = queue_len;
    st.playing = std::move(playing);
  });
}

void status_set_binding_redemption(StatusHub& hub, std::optional<std::string> item_id) {
  hub.update([&](Status& st) { st.binding_redemption_for = std::move(item_id); });
}

void status_clear_binding_redemption(StatusHub& hub) {
  hub.update([](Status& st) { st.binding_redemption_for.reset(); });
}

void status_set_paused(StatusHub& hub, bool paused) {
  hub.update([&](Status& st) { st.paused = paused; });
}

void status_set_hotkey_errors(StatusHub& hub, HotkeyProblems problems) {
  hub.update([&](Status& st) { st.hotkey_errors = std::move(problems); });
}

void status_set_audio_devices(StatusHub& hub, DeviceList devices) {
  hub.update([&](Status& st) { st.audio = std::move(devices); });
}

void set_moved_aside(StatusHub& hub, std::vector<MovedAside> files) {
  // Replaces the whole list, including what the two settle functions below wrote into its entries.
  hub.update([&](Status& st) { st.moved_aside = std::move(files); });
}

void settle_kept_library(StatusHub& hub, std::string decided, std::uint32_t brought_back) {
  hub.update([&](Status& st) {
    for (auto& m : st.moved_aside) {
      if (m.file != "library.json") continue;
      m.cards = 0;
      m.beside = 0;
      // Copied, not moved, because the loop goes on and a further library.json entry needs the
      // text as well. Without such an entry the record stays equal and nothing is sent.
      m.decided = decided;
      m.brought_back = brought_back;
    }
  });
}

void settle_orphan_sounds(StatusHub& hub, std::uint32_t added) {
  hub.update([&](Status& st) {
    for (auto& m : st.moved_aside) {
      if (m.file != "library.json") continue;
      // Touches other fields than settle_kept_library, so the two can run in either order.
      m.orphans = 0;
      m.orphans_added = added;
    }
  });
}

void set_launch_at_login_error(StatusHub& hub, std::optional<std::string> error) {
  hub.update([&](Status& st) { st.launch_at_login_error = std::move(error); });
}

// ---------------------------------------------------------------- minimum version

namespace {
void publish_cell(StatusHub& hub, MinVersionCell& cell) {
  auto value = cell.value();  // the cell's lock is released before the hub's is taken
  hub.update([&](Status& st) { st.upgrade_required = value; });
}
}  // namespace

void status_require_upgrade(MinVersionCell& cell, StatusHub* hub, std::string_view version) {
  // The cell is told first, so a demand made without a hub is not lost: status_init_upgrade
  // publishes the cell's value when given a hub on that cell.
  cell.demand(version);
  if (!hub) return;
  publish_cell(*hub, cell);
}

void status_init_upgrade(StatusHub& hub, const std::function<void()>& start_release_policy) {
  // Publishes demands made before the hub was ready, and does so before the release policy starts.
  // An empty function is skipped, as calling one would throw.
  publish_cell(hub, hub.cell());
  if (start_release_policy) start_release_policy();
}

}  // namespace qb::status
