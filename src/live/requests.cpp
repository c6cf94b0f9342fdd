// Requests over the open socket and the tip-session commands built on them.
#include "live/requests.hpp"

#include "ids/ids.hpp"
#include "json/json.hpp"
#include "live/handling.hpp"
#include "store/data/store.hpp"

namespace qb::live {

namespace {
// Bytes of the setup's compact JSON: 2048 passes, 2049 is refused.
constexpr std::size_t kSetupLimit = 2048;
}

// Blocks the calling thread until an answer, a lost slot or the time limit. An empty result means
// success; a text is the error.
std::optional<std::string> live_request(LiveService& live,
                                        const std::function<LiveClientMessage(const std::string& id)>& message) {
  std::string id = ids::uuid_v4();
  auto [slot, answer] = rt::oneshot<std::optional<std::string>>();
  {
    std::lock_guard g(live.pending_mu);
    // Registered before sending, so that an answer arriving at once finds its slot.
    live.pending_requests.emplace(id, std::move(slot));
  }
  auto forget = [&] {
    std::lock_guard g(live.pending_mu);
    live.pending_requests.erase(id);
  };
  if (!live_send(live, message(id))) {
    forget();
    return "offline";
  }
  // The limit drops the slot like a lost connection would; the flag tells the two apart.
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<LiveService> weak = live.weak_from_this();
  rt::TimerHandle limit = live.timers().after(live.timings().request_limit, [weak, id, timed_out] {
    auto l = weak.lock();
    if (!l) return;
    // Must be set before the slot is erased: the erase wakes recv() below, and the flag is read
    // right after it.
    timed_out->store(true);
    std::lock_guard g(l->pending_mu);
    l->pending_requests.erase(id);
  });
  auto got = answer.recv();
  limit.cancel();
  // Erasing an id that is already gone does nothing, so each way out of recv() can share this
  // call.
  forget();
  // A received answer wins even if the limit fired in the meantime.
  if (auto* a = std::get_if<std::optional<std::string>>(&got)) return *a;
  return timed_out->load() ? std::optional<std::string>("timeout") : std::optional<std::string>("offline");
}

bool wait_live_connected(LiveService& live, rt::Duration limit) {
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<LiveService> weak = live.weak_from_this();
  rt::TimerHandle timer = live.timers().after(limit, [weak, timed_out] {
    timed_out->store(true);
    if (auto l = weak.lock()) l->connection_changed.poke();
  });
  for (;;) {
    // Read before the state is checked, so a change between the check and the wait makes the
    // version differ and is not slept through.
    std::uint64_t seen = live.connection_changed.version();
    bool connected;
    {
      std::lock_guard g(live.connected_mu);
      connected = live.connected;
    }
    if (connected) {
      std::lock_guard g(live.outgoing_mu);
      // Both are required: the connected flag and an outgoing channel to send on.
      if (live.outgoing) {
        timer.cancel();
        return true;
      }
    }
    // Tested after the connection, so a connection made just as the limit passes still counts.
    if (timed_out->load()) return false;
    live.connection_changed.wait(seen, [&] { return timed_out->load(); });
  }
}

std::optional<std::string> set_live_session(LiveService& live, bool on, std::string_view source) {
  std::optional<json::Value> setup;
  if (on) {
    if (live.ports().required_version && live.ports().required_version()) return "upgrade_required";
    Settings settings = store::store_get_settings(*live.ports().store);
    if (settings.stream_preset_selected && !settings.stream_presets.empty()) {
      for (const auto& p : settings.stream_presets) {
        // If no preset has the selected id, setup stays absent and the session starts without one.
        if (p.id != *settings.stream_preset_selected) continue;
        json::Value s = json::Value::object();
        s["title"] = p.title;
        s["preset"] = p.name;
        if (p.items) {
          json::Value items = json::Value::array();
          for (const auto& i : *p.items) items.push_back(i);
          s["items"] = std::move(items);
        } else {
          // Null marks a preset without an item list, as distinct from an empty array for a list
          // with no items.
          s["items"] = json::Value();
        }
        setup = std::move(s);
        break;
      }
    }
    if (setup && json::to_compact(*setup).size() > kSetupLimit) return "setup_too_large";
  }
  // Taken before the request, which may change the session, so that the check below sees the state
  // before it.
  std::optional<LiveSession> kept = snapshot_live_status(live).session;
  std::string src(source);
  auto failed = live_request(live, [&](const std::string& id) { return client::Live{on, src, id, setup}; });
  if (failed) return failed;
  // Only a real start is reported: switching on while the kept session is Live or Reconnecting is
  // not counted.
  if (on && (!kept || kept->state == SessionState::Ended) && live.ports().analytics) {
    json::Value props = json::Value::object();
    props["trigger"] = src;
    live.ports().analytics("stream.started", std::move(props));
  }
  return std::nullopt;
}

std::optional<std::string> live_start_on_stream(LiveService& live, bool on) {
  return set_live_session(live, on, "obs");
}

std::optional<std::string> live_set_paused(LiveService& live, bool paused) {
  // A resume the user asks for wins over a pause that "Stop all" is still repeating.
  if (!paused) live.paused_by_stop.store(false);
  return live_request(live, [&](const std::string& id) -> LiveClientMessage {
    if (paused) return client::Pause{id};
    return client::Resume{id};
  });
}

std::optional<std::string> live_take_over(LiveService& live) {
  // The connection wait and the request each have their own request_limit, so the call can take
  // about twice that.
  if (!wait_live_connected(live, live.timings().request_limit)) return "timeout";
  return live_request(live, [](const std::string& id) { return client::Takeover{id}; });
}

std::optional<std::string> live_approve(LiveService& live, std::uint64_t seq) {
  return live_request(live, [&](const std::string& id) { return client::Approve{seq, id}; });
}
std::optional<std::string> live_reject(LiveService& live, std::uint64_t seq) {
  return live_request(live, [&](const std::string& id) { return client::Reject{seq, id}; });
}
std::optional<std::string> live_test(LiveService& live) {
  return live_request(live, [](const std::string& id) { return client::Test{id}; });
}

std::optional<std::string> live_replay(LiveService& live, std::uint64_t seq) {
  {
    // Marked before the request goes out, because the replayed alert may reach the player before
    // the answer does.
    std::lock_guard g(live.replay_mu);
    live.replay_seqs.insert(seq);
  }
  auto failed = live_request(live, [&](const std::string& id) { return client::Replay{seq, id}; });
  // Without this, a later ordinary delivery of the same seq would bypass the player's history
  // check.
  if (failed) {
    std::lock_guard g(live.replay_mu);
    live.replay_seqs.erase(seq);
  }
  return failed;
}

void live_stop_all(LiveService& live) {
  stop_live_alerts(live);
  std::optional<LiveSession> session = snapshot_live_status(live).session;
  // With no running session there is nothing to pause; the alerts have been stopped all the same.
  if (!session || session->state == SessionState::Ended) return;
  std::string id = ids::uuid_v4();
  session->paused = true;
  // The pause shows locally at once, without waiting for the service.
  apply_live_session(live, *session);
  live.paused_by_stop.store(true);
  // Sent without a pending entry, so this call neither blocks nor learns the result. The flag set
  // above stays until something clears it, as a resume through live_set_paused does.
  live_send(live, client::Pause{id});
}

}  // namespace qb::live
