#pragma once
// The one shared state of the tip session: its status as the windows see it, the device
// credential, the outgoing channel of the open socket session, the alerts queued for the alert
// player, the handled-tip history and the socket requests waiting for their results.
//
// Lock order where two are held: `stop_mu` first, before any other lock of the state;
// `account_mu` before `queued_mu`. Every other mutex is taken alone and never across a wait;
// events are emitted after `status_mu` is released.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/play.hpp"
#include "engine/play_source.hpp"
#include "json/value.hpp"
#include "live/credentials.hpp"
#include "live/history.hpp"
#include "live/records.hpp"
#include "live/saves.hpp"
#include "runtime/change_signal.hpp"
#include "runtime/channels.hpp"
#include "runtime/clock.hpp"
#include "runtime/line_limit.hpp"
#include "runtime/merged.hpp"
#include "status/event_sink.hpp"

namespace qb::store {
class Store;
}
namespace qb {
class WidgetFeed;
}
namespace qb::net {
class HttpClient;
}
namespace qb::rt {
class Runtime;
}

namespace qb::live {

enum class ConnectionState : std::uint8_t { Off, Connecting, Online, AuthError, Error };

struct LiveStatus {
  ConnectionState state = ConnectionState::Off;
  std::optional<LiveSession> session;
  PlayerRole player = PlayerRole::None;
  std::optional<std::string> player_name;
  std::uint32_t queued = 0;
  std::vector<HeldTip> held;
  std::vector<FailedTip> failed;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> last_alert_at;
  std::optional<UpgradeInfo> upgrade_required;
  bool operator==(const LiveStatus&) const = default;
};

// The payload of "live-changed" and the answer of live_status.
std::string write_live_status(const LiveStatus& status);

struct AlertJob {
  Tip tip;
  std::optional<std::string> account_key;
  std::uint64_t generation = 0;
  std::uint64_t order = 0;
  std::uint64_t seq = 0;
};

// What the alert player needs of the playback engine; the real one is engine_alert_port().
class AlertEngine {
 public:
  virtual ~AlertEngine() = default;
  // `retried`: without an overlay page the player asks again, so the refusal is logged as waiting.
  virtual engine::PlayResult request_play(Item card, engine::PlaySource source, bool retried) = 0;
  virtual bool is_playing(const std::string& play_id) = 0;
  // True when the play started with its synthesized speech; taken once.
  virtual bool take_play_answer(const std::string& play_id) = 0;
  virtual void stop_live_plays(const std::optional<std::string>& play_id) = 0;
  virtual void record_log(engine::PlayLogEntry entry) = 0;
  // The card of a text alert (not played).
  virtual Item text_alert(std::string_view style, std::string_view text, std::string_view user, std::string_view amount,
                          const std::optional<Look>& look) = 0;
};

// Every wait of the tip session, so tests run them on a manual clock.
struct LiveTimings {
  rt::Duration offline_retry = std::chrono::seconds(3);
  rt::Duration offline_limit = std::chrono::seconds(600);
  rt::Duration play_poll = std::chrono::milliseconds(200);
  rt::Duration play_wait = std::chrono::seconds(30);
  rt::Duration request_limit = std::chrono::seconds(10);
  rt::Duration ping_period = std::chrono::seconds(30);
  rt::Duration alive_period = std::chrono::seconds(60);
  rt::Duration pong_limit = std::chrono::seconds(10);
  rt::Duration auth_wait = std::chrono::seconds(300);
  rt::Duration attempt_reset = std::chrono::seconds(60);
  rt::Duration widgets_period = std::chrono::seconds(60);
  // The least time between two streamer record fetches, and between two widget refreshes, that
  // the service's notices and the widget pages ask for: a flood costs one request per gap.
  rt::Duration refresh_gap = std::chrono::seconds(2);
};

// What the tip session reaches of the rest of the application, wired by setup.
struct LivePorts {
  std::shared_ptr<status::EventSink> events;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<CredentialProvider> credentials;
  std::shared_ptr<AlertEngine> engine;
  std::shared_ptr<qb::WidgetFeed> widgets;
  // The runtime of the socket session; the HTTP client of every REST call (20 s limit, with
  // "x-quibbet-version" on every request).
  rt::Runtime* runtime = nullptr;
  std::shared_ptr<net::HttpClient> http;
  // The overlay message tipUrl; a send that reaches no page is not an error.
  std::function<void(const std::string& url)> send_tip_url;
  // The process-wide minimum-version cell: record a demand, read the demand.
  std::function<void(std::string_view min)> require_upgrade;
  std::function<std::optional<std::string>()> required_version;
  std::function<void(std::string_view event, json::Value properties)> analytics;
  std::function<void()> count_stream_end;
  // Runs a short task (a streamer record fetch) off the caller's thread.
  std::function<void(std::function<void()>)> spawn;
  const rt::Clock* clock = &rt::SystemClock::instance();
  rt::Timers* timers = nullptr;
  std::function<double()> jitter;  // uniform in [0, 1); none: the OS random source
  std::string app_version;         // the application's, as release_policy::app_version() gives it
  std::string site_base;           // the public tip page site, https, no trailing slash
  std::string site_domain;         // that site's host name
  LiveTimings timings;
};

class LiveService : public std::enable_shared_from_this<LiveService> {
 public:
  LiveService(std::filesystem::path data_dir, LivePorts ports);
  LiveService(const LiveService&) = delete;
  LiveService& operator=(const LiveService&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  LivePorts& ports() { return ports_; }
  const LiveTimings& timings() const { return ports_.timings; }
  const rt::Clock& clock() const { return *ports_.clock; }
  rt::Timers& timers() const { return *ports_.timers; }
  std::int64_t now_ms() const;

  // Every field below follows the lock comments of the file header.
  rt::QueueSender<AlertJob> alert_tx;
  std::mutex alert_rx_mu;
  std::optional<rt::QueueReceiver<AlertJob>> alert_rx;

  std::mutex status_mu;
  LiveStatus status;

  std::mutex outgoing_mu;
  std::optional<rt::QueueSender<std::string>> outgoing;

  std::mutex queued_mu;
  std::map<std::uint64_t, std::uint64_t> queued_alerts;  // seq to order number

  std::mutex history_mu;
  TipHistory tip_history;

  std::mutex replay_mu;
  std::set<std::uint64_t> replay_seqs;
  std::mutex dropped_mu;
  std::set<std::uint64_t> dropped_seqs;

  std::mutex account_mu;
  std::optional<std::string> account_key;

  // A request waiting for its result: success (nullopt) or the service's error text.
  using RequestSlot = rt::OneshotSender<std::optional<std::string>>;
  std::mutex pending_mu;
  std::map<std::string, RequestSlot> pending_requests;

  std::mutex versions_mu;
  std::optional<Versions> versions;

  std::atomic<std::uint64_t> alert_generation{0};
  std::atomic<std::uint64_t> alert_counter{0};

  struct CurrentAlert {
    std::uint64_t seq = 0;
    std::optional<std::string> play_id;
  };
  std::mutex current_mu;
  CurrentAlert current_alert;

  // Every command waiting for a connection wakes on it; each keeps its own time limit.
  rt::ChangeSignal connection_changed;
  rt::Notify reconnect_wake;

  std::mutex tip_url_mu;
  std::string tip_url;

  std::mutex connected_mu;
  bool connected = false;

  // Held across one widgets refresh, REST call included, so publications never interleave.
  std::mutex widgets_mu;
  // The service's menu and account notices: one fetch at a time, one more pending, paced.
  std::shared_ptr<rt::PacedRuns> streamer_refresh;

  std::atomic<bool> paused_by_stop{false};
  std::mutex stop_mu;

  // The session file and the handled-tip history, written on the blocking pool.
  std::shared_ptr<FileSaves> files;
  // The service's unreadable frames and refusals: one log line each 10 s with the count.
  rt::LineLimit ignored_lines;
  rt::LineLimit refused_lines;
  // The REST calls that failed: one log line each 10 s with the count.
  rt::LineLimit rest_lines;

 private:
  std::filesystem::path data_dir_;
  LivePorts ports_;
};

// Deletes the old "trune-live-failed.json" and builds the state.
std::shared_ptr<LiveService> live_state_new(std::filesystem::path data_dir, LivePorts ports);

// ---- status

// Lock, copy, change, compare; "live-changed" only when something changed.
void update_live_status(LiveService& live, const std::function<void(LiveStatus&)>& change);
LiveStatus snapshot_live_status(LiveService& live);
// A tip session that has not ended (live or reconnecting).
bool session_running(LiveService& live);
void set_live_connecting(LiveService& live);
void set_live_online(LiveService& live);
void set_live_error(LiveService& live, std::string message);
void set_live_auth_error(LiveService& live, std::string message);
void reset_live_status(LiveService& live);
void restore_live_session(LiveService& live, std::optional<LiveSession> session);
void mark_session_reconnecting(LiveService& live);
void mark_refund_required(LiveService& live, std::optional<std::uint64_t> seq);
void mark_alert_played(LiveService& live);
std::string live_status(LiveService& live);

// ---- tip page address

void set_tip_url(LiveService& live, const std::string& url);
// From the streamer record's "slug": 3 to 25 of a-z, 0-9 and "_", else the empty address.
void set_tip_url_from_profile(LiveService& live, const json::Value& record);
std::string current_tip_url(LiveService& live);

// ---- connection and alerts

void clear_live_connection(LiveService& live);
// Cancels the queued and the playing tip alert.
void stop_live_alerts(LiveService& live);
bool alert_job_current(LiveService& live, const AlertJob& job);
std::optional<std::string> device_authorization(LiveService& live);
std::optional<std::string> current_account_key(LiveService& live);

// Queues one message on the open session; false when none is open.
bool live_send(LiveService& live, const LiveClientMessage& message);

// "quibbet-live-session-{first 16 hex digits of SHA-256(key)}.json" in the data folder.
std::filesystem::path live_session_file(const LiveService& live, std::string_view account_key);

// Emits an event with a compact JSON payload; a failure is logged, never raised.
void emit_live_event(LiveService& live, std::string_view event, std::string payload);

}  // namespace qb::live
