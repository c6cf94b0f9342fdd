/*
 * Holds the tip session's shared state and the small operations on it, each taking the mutex of
 * the field it touches. Status changes go through update_live_status, which emits "live-changed"
 * after the lock is released and only for a real difference. Alerts are cancelled by raising a
 * generation number and clearing the queue map; alert_job_current then tells whether a job still
 * counts.
 */
#include "live/state.hpp"

#include <fmt/format.h>

#include "ids/ids.hpp"
#include "json/json.hpp"
#include "live/json_tables.hpp"
#include "live/messages.hpp"
#include "live/rest.hpp"
#include "live/status_json.hpp"
#include "live/streamer_record.hpp"
#include "log/log.hpp"
#include "store/data/files.hpp"

namespace qb::live {

namespace fs = std::filesystem;

std::string write_live_status(const LiveStatus& status) { return json::write_compact(status); }

// Members are initialized in the order of their declaration, and ports_ is declared last. The file
// writer and the line limits can therefore read the parameter before it is moved from.
LiveService::LiveService(fs::path data_dir, LivePorts ports)
    : files(std::make_shared<FileSaves>(ports.spawn)), ignored_lines(*ports.clock, std::chrono::seconds(10)),
      refused_lines(*ports.clock, std::chrono::seconds(10)), rest_lines(*ports.clock, std::chrono::seconds(10)),
      data_dir_(std::move(data_dir)), ports_(std::move(ports)) {
  auto [tx, rx] = rt::unbounded<AlertJob>();
  alert_tx = std::move(tx);
  alert_rx.emplace(std::move(rx));
}

// A wall clock set before 1970 gives 0, never a negative time.
std::int64_t LiveService::now_ms() const { return std::max<std::int64_t>(0, ports_.clock->wall_ms()); }

std::shared_ptr<LiveService> live_state_new(fs::path data_dir, LivePorts ports) {
  std::error_code ec;
  fs::remove(data_dir / "trune-live-failed.json", ec);  // an old file; failing to delete it is harmless
  auto live = std::make_shared<LiveService>(std::move(data_dir), std::move(ports));
  // The service owns the runner made below, so a strong pointer in its callback would be a cycle
  // that keeps both alive forever.
  std::weak_ptr<LiveService> weak = live;
  live->streamer_refresh = rt::PacedRuns::make(live->clock(), live->ports().timers, live->timings().refresh_gap,
                                               live->ports().spawn, [weak] {
                                                 if (auto l = weak.lock()) fetch_streamer_for_notice(*l);
                                               });
  if (live->ports().credentials) {
    // Changed credentials wake whoever waits on reconnect_wake.
    live->ports().credentials->on_change([weak] {
      if (auto l = weak.lock()) l->reconnect_wake.notify_one();
    });
  }
  return live;
}

void emit_live_event(LiveService& live, std::string_view event, std::string payload) {
  if (!live.ports().events) return;
  if (auto r = live.ports().events->emit(event, std::move(payload)); !r)
    log::warn("live", "live: emit {}: {}", event, r.error().display());
}

// The change runs with status_mu held, so it must not call anything that locks the status again,
// such as session_running or another update.
void update_live_status(LiveService& live, const std::function<void(LiveStatus&)>& change) {
  std::optional<LiveStatus> changed;
  {
    std::lock_guard g(live.status_mu);
    LiveStatus before = live.status;
    change(live.status);
    if (live.status == before) return;
    // Copied under the lock, so the event carries exactly the state this call produced even if
    // another thread changes it next.
    changed = live.status;
  }
  emit_live_event(live, "live-changed", write_live_status(*changed));
}

LiveStatus snapshot_live_status(LiveService& live) {
  std::lock_guard g(live.status_mu);
  return live.status;
}

// A session being reconnected counts as running; no session or an ended one does not.
bool session_running(LiveService& live) {
  std::lock_guard g(live.status_mu);
  return live.status.session && live.status.session->state != SessionState::Ended;
}

// Keeps the last error, which set_live_online clears once the connection stands.
void set_live_connecting(LiveService& live) {
  update_live_status(live, [](LiveStatus& s) { s.state = ConnectionState::Connecting; });
}
void set_live_online(LiveService& live) {
  update_live_status(live, [](LiveStatus& s) {
    s.state = ConnectionState::Online;
    s.last_error.reset();
  });
}
namespace {
// Drops the player role and name along with the connection, but keeps the session and the held
// tips.
void set_failed(LiveService& live, ConnectionState state, std::string message) {
  update_live_status(live, [&](LiveStatus& s) {
    s.state = state;
    s.player = PlayerRole::None;
    s.player_name.reset();
    s.last_error = std::move(message);
  });
}
}  // namespace
void set_live_error(LiveService& live, std::string message) {
  set_failed(live, ConnectionState::Error, std::move(message));
}
void set_live_auth_error(LiveService& live, std::string message) {
  set_failed(live, ConnectionState::AuthError, std::move(message));
}
// Clears everything, including the session, the last alert time and the upgrade demand.
void reset_live_status(LiveService& live) {
  update_live_status(live, [](LiveStatus& s) { s = LiveStatus{}; });
}
// Held and failed tips are cleared even when there is no session to restore.
void restore_live_session(LiveService& live, std::optional<LiveSession> session) {
  update_live_status(live, [&](LiveStatus& s) {
    s.held.clear();
    s.failed.clear();
    s.session = std::move(session);
  });
}
void mark_session_reconnecting(LiveService& live) {
  update_live_status(live, [](LiveStatus& s) {
    // An ended session stays ended; otherwise a lost connection would make session_running true
    // again.
    if (s.session && s.session->state == SessionState::Live) s.session->state = SessionState::Reconnecting;
  });
}
void mark_refund_required(LiveService& live, std::optional<std::uint64_t> seq) {
  if (!seq) return;
  update_live_status(live, [&](LiveStatus& s) {
    for (auto& h : s.held)
      if (h.seq == *seq) {
        // The return leaves only the lambda, so the change is still compared and announced. An
        // unknown number, or a tip already marked, emits nothing.
        h.refund_required = true;
        return;
      }
  });
}
void mark_alert_played(LiveService& live) {
  std::int64_t now = live.now_ms();
  update_live_status(live, [&](LiveStatus& s) { s.last_alert_at = now; });
}
std::string live_status(LiveService& live) { return write_live_status(snapshot_live_status(live)); }

void set_tip_url(LiveService& live, const std::string& url) {
  std::lock_guard g(live.tip_url_mu);
  // An unchanged address is not sent to the overlay pages again.
  if (live.tip_url == url) return;
  live.tip_url = url;
  // Under the lock, so two changes reach the overlay pages in the order they were stored.
  if (live.ports().send_tip_url) live.ports().send_tip_url(url);
}

std::string current_tip_url(LiveService& live) {
  std::lock_guard g(live.tip_url_mu);
  return live.tip_url;
}

void set_tip_url_from_profile(LiveService& live, const json::Value& record) {
  std::string url;
  // Only the slug is read: the rest of the record is the windows' to read, and a fault there
  // must not take the tip page's address away.
  auto slug = json::read_field<&StreamerRecord::slug>(record);
  if (slug && *slug) {
    const std::string& s = **slug;
    // "tip_jar" passes and is appended to the site base after a slash; "ab" is too short and
    // "Tip-Jar" has characters outside the set.
    bool ok = s.size() >= 3 && s.size() <= 25 && std::all_of(s.begin(), s.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
              });
    if (ok) url = live.ports().site_base + "/" + s;
  }
  // Also reached with an empty url: a missing or refused slug clears an earlier address.
  set_tip_url(live, url);
}

// Takes stop_mu before the other locks, so a caller must not hold any of those. Two stops run one
// after the other.
void stop_live_alerts(LiveService& live) {
  std::lock_guard stop(live.stop_mu);
  // Raised before the lists are cleared: a job made under generation 4 fails alert_job_current
  // once this reads 5, even if the player has already taken it from the queue.
  live.alert_generation.fetch_add(1);
  {
    std::lock_guard g(live.queued_mu);
    live.queued_alerts.clear();
  }
  {
    std::lock_guard g(live.replay_mu);
    live.replay_seqs.clear();
  }
  {
    std::lock_guard g(live.dropped_mu);
    live.dropped_seqs.clear();
  }
  std::optional<std::string> play_id;
  {
    std::lock_guard g(live.current_mu);
    play_id = std::move(live.current_alert.play_id);
    // Moving from an optional leaves it engaged with a moved-from string, so it is emptied
    // explicitly.
    live.current_alert.play_id.reset();
  }
  // Called after current_mu is released; play_id is empty when no play was recorded.
  if (live.ports().engine) live.ports().engine->stop_live_plays(play_id);
}

void clear_live_connection(LiveService& live) {
  set_tip_url(live, "");
  stop_live_alerts(live);
  live.paused_by_stop.store(false);
  {
    std::lock_guard g(live.outgoing_mu);
    // From here live_send returns false until a new session sets the channel.
    live.outgoing.reset();
  }
  {
    std::lock_guard g(live.history_mu);
    live.tip_history = TipHistory{};
  }
  std::lock_guard g(live.account_mu);
  live.account_key.reset();
}

std::optional<std::string> device_authorization(LiveService& live) {
  auto& c = live.ports().credentials;
  if (!c || !c->api_base()) return std::nullopt;
  return c->device_authorization();
}

std::optional<std::string> current_account_key(LiveService& live) {
  auto& c = live.ports().credentials;
  return c ? c->current_account_key() : std::nullopt;
}

// A job counts only while its account, generation and order number all match. If seq 7 was queued
// with order 12 and again with 15, the map holds 15 and the older job is refused.
bool alert_job_current(LiveService& live, const AlertJob& job) {
  {
    std::lock_guard a(live.account_mu);
    std::uint64_t generation = live.alert_generation.load();
    std::lock_guard q(live.queued_mu);
    if (job.account_key != live.account_key || job.generation != generation) return false;
    auto it = live.queued_alerts.find(job.seq);
    if (it == live.queued_alerts.end() || it->second != job.order) return false;
  }
  // Asked after both locks are released; it catches credentials that changed before the service's
  // own account_key followed.
  return current_account_key(live) == job.account_key;
}

// True means the message was queued, not that the service has received it.
bool live_send(LiveService& live, const LiveClientMessage& message) {
  std::lock_guard g(live.outgoing_mu);
  if (!live.outgoing) return false;
  return static_cast<bool>(live.outgoing->send(write_live_client_message(message)));
}

// Hashing gives each account key a fixed name and keeps the key itself out of the file name.
fs::path live_session_file(const LiveService& live, std::string_view account_key) {
  return live.data_dir() / ("quibbet-live-session-" + ids::sha256_hex(account_key).substr(0, 16) + ".json");
}

}  // namespace qb::live
