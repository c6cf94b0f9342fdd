#include <fmt/format.h>

#include <algorithm>

#include "engine/play.hpp"
#include "engine/play_rules.hpp"
#include "engine/speech_text.hpp"
#include "log/log.hpp"

namespace qb::engine {

using namespace detail;

void engine_play_ended(Engine& e, const std::string& play_id, EndStatus status) {
  bool known;
  {
    std::lock_guard g(e.mu);
    known = e.state.playing.contains(play_id);
  }
  if (known) finish_play_and_advance(e, play_id, status);
}

namespace {

struct Next {
  QueuedPlay play;
  // In queue mode the next play's id is reserved as the current play while it is checked, so a
  // request arriving meanwhile queues behind it instead of jumping ahead.
  std::optional<std::string> reserved;
};

// Under the engine lock.
std::optional<Next> take_next_locked(Engine& e, PlayMode mode) {
  auto& st = e.state;
  if (st.queue.empty()) return std::nullopt;
  Next n{std::move(st.queue.front()), std::nullopt};
  st.queue.pop_front();
  if (mode == PlayMode::Queue) {
    n.reserved = e.new_id();
    st.current = n.reserved;
  }
  return n;
}

// Why a queued play may no longer start, or nothing.
std::optional<std::pair<std::string, std::string>> recheck(Engine& e, const std::optional<Item>& card,
                                                           const PlaySource& source, const Settings& settings) {
  if (!card) return std::pair{std::string(outcome::kError), std::string("item was deleted")};
  if (e.is_paused() && !pause_exempt(source)) return std::pair{std::string(outcome::kPaused), std::string()};
  if (auto* t = std::get_if<TwitchSource>(&source); t && is_blocked(settings, t->user))
    return std::pair{std::string(outcome::kBlocked), fmt::format("user {} is blocked", t->user)};
  if (settings.safe_mode && !license_passes(*card))
    return std::pair{std::string(outcome::kBlocked), std::string("VOD-safe")};
  if (!std::holds_alternative<ManualSource>(source) && e.overlay().receiver_count() == 0 &&
      needs_overlay(*card, settings))
    return std::pair{std::string(outcome::kOffline), std::string("overlay not connected")};
  return std::nullopt;
}

// Starts queued plays until one starts or the queue is empty.
void advance(Engine& e, std::optional<Next> next) {
  while (next) {
    Settings settings = store::store_get_settings(e.store());
    auto card = store::store_get_item(e.store(), next->play.item_id);
    auto refused = recheck(e, card, next->play.source, settings);

    std::string play_id = next->reserved ? *next->reserved : e.new_id();
    bool local_only = false;
    std::optional<StartOutcome> failed;
    if (!refused) {
      {
        std::lock_guard g(e.mu);
        // Only a stop-all releases the reservation meanwhile, and it emptied the queue this play
        // was taken from: the play goes with the rest (its cooldowns stay, as for the others).
        if (next->reserved && e.state.current != next->reserved) return;
        if (settings.play_mode == PlayMode::Queue) e.state.current = play_id;
        else e.state.current.reset();
        if (next->play.undo) e.state.undo_records[play_id] = *next->play.undo;
      }
      local_only = !std::holds_alternative<ManualSource>(next->play.source) && e.overlay().receiver_count() == 0 &&
                   has_show(*card) && has_sound(*card) && stream_to_device(settings);
      if (auto speech = build_speech_text(*card, next->play.source, settings)) {
        start_play_after_speech(e, *card, next->play.source, settings, play_id, local_only, std::move(*speech));
        return;
      }
      auto r = play_item_on_outputs(e, *card, next->play.source, settings, play_id, std::nullopt);
      if (r) {
        // A queued play that starts keeps its "queued" entry as its only one, unless there is
        // more to tell.
        if (local_only)
          log_entry(e, &*card, next->play.source, outcome::kOffline,
                    with_note("overlay not connected; played on the local device only", *r));
        else if (!r->empty()) log_entry(e, &*card, next->play.source, outcome::kPlayed, *r);
        return;
      }
      failed = StartOutcome{outcome::kError, r.error().display()};
    }

    {
      std::lock_guard g(e.mu);
      if (failed) {
        // Forget the failed play everywhere, not only its cooldowns, so `playing` stays true.
        if (auto it = e.state.undo_records.find(play_id); it != e.state.undo_records.end())
          undo_play_cooldowns(it->second, e.state);
        forget_play_locked(e, play_id);
      } else if (next->play.undo) {
        undo_play_cooldowns(*next->play.undo, e.state);
      }
    }
    Item placeholder;
    placeholder.id = next->play.item_id;
    const auto& [word, detail] = failed ? std::pair{failed->outcome, failed->detail} : *refused;
    log_entry(e, card ? &*card : &placeholder, next->play.source, word, detail);

    std::lock_guard g(e.mu);
    if (next->reserved && e.state.current != next->reserved) return;  // taken over meanwhile
    e.state.current.reset();
    next = take_next_locked(e, settings.play_mode);
  }
}

}  // namespace

void finish_play_and_advance(Engine& e, const std::string& play_id, EndStatus status) {
  auto publish = [status](Engine& en) {
    if (status == EndStatus::Soon) publish_engine_status_soon(en);
    else publish_engine_status(en);
  };
  PlayMode mode = e.store().settings_snapshot()->play_mode;  // shared, not copied
  std::optional<Next> next;
  {
    std::lock_guard g(e.mu);
    forget_play_locked(e, play_id);
    if (e.state.current == play_id) {
      e.state.current.reset();
      next = take_next_locked(e, mode);
    }
  }
  if (next && e.ports().blocking) {
    // The next play may wait up to the audio answer limit: the pool starts it, not this thread.
    e.ports().blocking([self = e.shared_from_this(), next = std::move(next)]() mutable {
      advance(*self, std::move(next));
      publish_engine_status(*self);
    });
    publish(e);
    return;
  }
  advance(e, std::move(next));
  publish(e);
}

void engine_stop_all(Engine& e) {
  Settings settings = store::store_get_settings(e.store());
  {
    std::lock_guard g(e.mu);
    auto& st = e.state;
    st.queue.clear();
    st.pending_tips.clear();
    st.current.reset();
    forget_every_play_locked(e);
  }
  stop_every_output(e, settings);
  publish_engine_status(e);
  log_entry(e, nullptr, ManualSource{}, outcome::kStopped, "");
}

void engine_stop_live_plays(Engine& e, const std::optional<std::string>& play_id) {
  {
    std::lock_guard g(e.mu);
    std::erase_if(e.state.queue, [](const QueuedPlay& q) { return std::holds_alternative<TruneSource>(q.source); });
  }
  if (!play_id) return;
  engine_play_ended(e, *play_id);
  (void)e.overlay().send(OverlayStopPlay{*play_id});
  if (auto audio = e.audio_if_started()) (void)audio->stop(*play_id);
  std::lock_guard g(e.mu);
  e.state.speech_results.erase(*play_id);
}

void engine_forget_items(Engine& e, const std::vector<std::string>& item_ids) {
  auto gone = [&](const std::string& id) { return std::find(item_ids.begin(), item_ids.end(), id) != item_ids.end(); };
  std::vector<std::string> plays;
  bool binding_cleared = false;
  {
    std::lock_guard g(e.mu);
    auto& st = e.state;
    std::erase_if(st.queue, [&](const QueuedPlay& q) { return gone(q.item_id); });
    std::erase_if(st.pending_tips, [&](const auto& kv) { return gone(kv.second.item_id); });
    for (const auto& [play, item] : st.playing)
      if (gone(item)) plays.push_back(play);
    if (st.pending_binding && gone(*st.pending_binding)) {
      st.pending_binding.reset();
      binding_cleared = true;
    }
  }
  if (binding_cleared) status::status_clear_binding_redemption(e.status());
  for (const auto& play : plays) {
    engine_play_ended(e, play);
    (void)e.overlay().send(OverlayStopPlay{play});
    if (auto audio = e.audio_if_started()) (void)audio->stop(play);
  }
  publish_engine_status(e);
}

}  // namespace qb::engine
