// What each message of the service does to the tip-session state.
#include "live/handling.hpp"

#include <fmt/format.h>

#include "error/overload.hpp"
#include "ids/ids.hpp"
#include "live/account.hpp"
#include "live/messages.hpp"
#include "log/log.hpp"

namespace qb::live {

namespace {

// Turns an alert into a job for the alert player. Without the player role or during a pause it is
// ignored and no answer is sent. A replay skips the history check, as its tip is expected to be
// there already.
void queue_alert(LiveService& live, incoming::Alert& m, bool plays_alerts) {
  if (!plays_alerts) return;
  {
    std::lock_guard g(live.status_mu);
    if (live.status.session && live.status.session->paused) return;
  }
  bool replay;
  {
    std::lock_guard g(live.replay_mu);
    replay = live.replay_seqs.count(m.seq) > 0;
  }
  if (!replay) {
    // Two levels: the outer one tells that the tip is in the history, the inner one holds its
    // voice. A tip found without a voice is answered with "skipped".
    std::optional<std::optional<std::string>> handled;
    {
      std::lock_guard g(live.history_mu);
      if (history_has(live.tip_history, m.seq)) handled = lookup_spoken_voice(live.tip_history, m.seq);
    }
    if (handled) {
      // A tip answered before a reconnect: the same answer again, without playing it.
      live_send(live, client::Ack{m.seq, handled->value_or("skipped")});
      return;
    }
  }
  {
    std::lock_guard g(live.dropped_mu);
    // An earlier cancellation of this tip must not stop it now that the service has sent it again.
    live.dropped_seqs.erase(m.seq);
  }
  std::uint64_t order;
  {
    std::lock_guard g(live.queued_mu);
    // An alert sent twice while the first is still queued keeps its first place. Check, number and
    // entry share one lock, so two calls cannot both queue it.
    if (live.queued_alerts.count(m.seq)) return;
    order = live.alert_counter.fetch_add(1);
    live.queued_alerts[m.seq] = order;
  }
  AlertJob job;
  {
    std::lock_guard g(live.account_mu);
    // The job takes along the account and the alert generation of this moment, since both may have
    // changed by the time it is played.
    job = AlertJob{std::move(m.tip), live.account_key, live.alert_generation.load(), order, m.seq};
  }
  (void)live.alert_tx.send(std::move(job));  // without a player the job is dropped
}

// The service can announce held tips without end; the window lists this many and the service keeps
// the rest, which its next state snapshot brings back once some are answered.
constexpr std::size_t kHeldTipsKept = 1000;

void add_held(LiveService& live, incoming::Held& m) {
  std::int64_t now = live.now_ms();
  update_live_status(live, [&](LiveStatus& s) {
    if (s.held.size() >= kHeldTipsKept) return;
    for (const auto& h : s.held)
      if (h.seq == m.seq) return;
    s.held.push_back(HeldTip{m.seq, std::move(m.tip), now, {}, false});
  });
}

void apply_state(LiveService& live, incoming::State& m) {
  PlayerRole role = role_of(m.player);
  // Compared before the update below, which overwrites the old role: alerts stop only when this
  // computer loses the role, not at each snapshot without it.
  if (snapshot_live_status(live).player == PlayerRole::This && role != PlayerRole::This) stop_live_alerts(live);
  update_live_status(live, [&](LiveStatus& s) {
    s.queued = m.queued;
    s.player = role;
    s.player_name = role == PlayerRole::None ? std::nullopt : player_name_of(m.player);
    // The service reports held tips in three ways. A full list replaces ours, together with the
    // failed ones; a list of numbers only removes, so 4, 5, 6 against 5, 9 leaves 5 and adds no 9;
    // a bare count matters only when it is 0.
    if (auto* list = std::get_if<std::vector<HeldTip>>(&m.held.v)) {
      s.held = std::move(*list);
      if (s.held.size() > kHeldTipsKept) s.held.resize(kHeldTipsKept);
      s.failed = std::move(m.failed);
    } else if (m.held_seqs) {
      std::erase_if(s.held, [&](const HeldTip& h) {
        return std::find(m.held_seqs->begin(), m.held_seqs->end(), h.seq) == m.held_seqs->end();
      });
    } else if (const auto* count = std::get_if<std::uint32_t>(&m.held.v); count && *count == 0) {
      s.held.clear();
    }
  });
  if (m.versions) apply_versions(live, *m.versions);
}

void record_upgrade(LiveService& live, incoming::Upgrade& m) {
  if (live.ports().require_upgrade) live.ports().require_upgrade(m.min);
  std::string url = m.url;
  if (!is_site_url(url, live.ports().site_domain)) {
    log::warn("live", "live: ignoring upgrade url from the server: {}", url);
    // The notice still appears with the version needed, only without a link.
    url.clear();
  }
  log::warn("live", "live: Quibbet Tips needs app {} or newer", m.min);
  update_live_status(live, [&](LiveStatus& s) { s.upgrade_required = UpgradeInfo{m.min, url}; });
}

// A dropped tip may be queued, taken by the player or already sounding, so it is removed from the
// queue, marked as dropped and stopped if it is the current one.
void cancel_alert(LiveService& live, const incoming::Dropped& m) {
  {
    std::lock_guard g(live.queued_mu);
    live.queued_alerts.erase(m.seq);
  }
  {
    std::lock_guard g(live.dropped_mu);
    live.dropped_seqs.insert(m.seq);
  }
  std::optional<std::string> play_id;
  {
    std::lock_guard g(live.current_mu);
    if (live.current_alert.play_id && live.current_alert.seq == m.seq) {
      play_id = std::move(live.current_alert.play_id);
      // Moving from an optional leaves it engaged, so it has to be emptied explicitly. The engine
      // is called only after current_mu is released.
      live.current_alert.play_id.reset();
    }
  }
  if (play_id && live.ports().engine) live.ports().engine->stop_live_plays(play_id);
}

void server_error(LiveService& live, const incoming::Error& m) {
  std::string seq = m.seq ? fmt::format("Some({})", *m.seq) : "None";
  if (auto line = live.refused_lines.admit()) {
    if (line->events == 1) log::info("live", "live: server refused a request: {} (seq {})", m.error, seq);
    else
      log::info("live", "live: server refused a request: {} (seq {}; {} refusals since the last line)", m.error, seq,
                line->events);
  }
  // Outside the log limit above, so a refusal that got no line still marks the tip.
  if (m.error == "refund_required") mark_refund_required(live, m.seq);
}

void answer_request(LiveService& live, incoming::Result& m) {
  std::lock_guard g(live.pending_mu);
  auto it = live.pending_requests.find(m.id);
  if (it == live.pending_requests.end()) return;
  // No value means success; a failure carries the service's error, or "error" if it gave none.
  std::optional<std::string> answer;
  if (!m.ok) answer = m.error.value_or("error");
  (void)it->second.send(std::move(answer));  // a waiter that gave up is no failure
  live.pending_requests.erase(it);
}

}  // namespace

void apply_versions(LiveService& live, const Versions& versions) {
  std::optional<Versions> previous;
  {
    std::lock_guard g(live.versions_mu);
    previous = live.versions;
    live.versions = versions;
  }
  // Compares with the versions replaced above. None are remembered at the start of a connection,
  // so the first message refreshes in any case.
  if (!previous || previous->menu != versions.menu || previous->account != versions.account)
    refresh_streamer_task(live);
}

// Takes over the session as the service reports it, after setting it against a local stop. The
// changed copy is what gets saved and shown, so a pause not yet known to the service already
// appears as one.
void apply_live_session(LiveService& live, LiveSession s) {
  std::optional<LiveSession> previous = snapshot_live_status(live).session;
  bool ended = s.state == SessionState::Ended;
  if (!ended && !s.paused) {
    if (live.paused_by_stop.load()) {
      // "Stop all" paused this session; the service has not caught up yet.
      live_send(live, client::Pause{ids::uuid_v4()});
      s.paused = true;
      stop_live_alerts(live);
    }
  } else {
    // Counts the end once: a repeated report finds the previous state already ended, and one for
    // another session has a different id.
    if (ended && previous && previous->state != SessionState::Ended && previous->session_id == s.session_id) {
      std::int64_t end = s.ended_at.value_or(live.now_ms());
      // Whole minutes, rounded down: 150000 ms give 2. A clock that puts the end before the start
      // gives 0, as does a missing start.
      std::int64_t minutes = s.started_at ? std::max<std::int64_t>(0, end - *s.started_at) / 60000 : 0;
      json::Value props = json::Value::object();
      props["reason"] = s.end_reason && *s.end_reason == "ended" ? "ended" : "disconnected";
      props["durationMin"] = minutes;
      if (live.ports().analytics) live.ports().analytics("stream.ended", std::move(props));
      if (live.ports().count_stream_end) live.ports().count_stream_end();
    }
    // The service now agrees that the session is paused or over, so a later report without a pause
    // is a real resumption.
    live.paused_by_stop.store(false);
    if (s.paused) stop_live_alerts(live);
  }
  {
    // Held while the path is built, so that the session is saved under the account that is current
    // at this moment.
    std::lock_guard g(live.account_mu);
    if (live.account_key) {
      std::optional<std::string> text;
      if (!ended) text = write_live_session(s);
      live.files->save(live_session_file(live, *live.account_key), std::move(text), "persisting session");
    }
  }
  update_live_status(live, [&](LiveStatus& st) { st.session = s; });
}

// Runs the handler for the message on the calling thread, so messages take effect in the order in
// which they were read. The message is passed by value, which lets the handlers move tips and
// lists out of it. A kind without a matching handler does not compile.
void handle_server_message(LiveService& live, ServerMsg message, bool plays_alerts) {
  std::visit(
      Overload{[&](incoming::Alert& m) { queue_alert(live, m, plays_alerts); },
               [&](incoming::Live& m) { apply_live_session(live, static_cast<LiveSession&>(m)); },
               [&](incoming::Held& m) { add_held(live, m); }, [&](incoming::State& m) { apply_state(live, m); },
               [&](incoming::Menu&) { refresh_streamer_task(live); },
               [&](incoming::Account&) { refresh_streamer_task(live); },
               [&](incoming::Upgrade& m) { record_upgrade(live, m); },
               [&](incoming::Dropped& m) { cancel_alert(live, m); }, [&](incoming::Error& m) { server_error(live, m); },
               [&](incoming::Result& m) { answer_request(live, m); },
               [&](incoming::VersionsMsg& m) { apply_versions(live, m); }},
      message);
}

}  // namespace qb::live
