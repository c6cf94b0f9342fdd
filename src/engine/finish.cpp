/*
 * Ends plays and hands their place to the next queued one. Ending a play forgets its records under
 * the engine lock and, if it was the current play, takes the next entry, which is checked again
 * and started outside the lock. In queue mode the taken entry holds a reserved play id in
 * `state_.current`, and later steps compare against it to notice that a stop-all came between.
 * Stop and delete operations take their entries out of the queue before they end running plays, so
 * those ends cannot start them.
 */
#include <fmt/format.h>

#include <algorithm>

#include "engine/play.hpp"
#include "engine/play_rules.hpp"
#include "engine/speech_text.hpp"
#include "log/log.hpp"

namespace qb::engine {

using namespace detail;

// A play no longer marked as playing is ignored, so a second or late end report cannot advance the
// queue again.
void engine_play_ended(Engine& e, const std::string& play_id, EndStatus status) {
  if (e.is_playing(play_id)) finish_play_and_advance(e, play_id, status);
}

namespace {

// Why a queued play may no longer start, or nothing.
std::optional<std::pair<std::string, std::string>> recheck(Engine& e, const std::optional<Item>& card,
                                                           const PlaySource& source, const Settings& settings) {
  // Comes first because the checks below read the card.
  if (!card) return std::pair{std::string(outcome::kError), std::string("item was deleted")};
  if (e.is_paused() && !pause_exempt(source)) return std::pair{std::string(outcome::kPaused), std::string()};
  if (auto* t = std::get_if<TwitchSource>(&source); t && is_blocked(settings, t->user))
    return std::pair{std::string(outcome::kBlocked), fmt::format("user {} is blocked", t->user)};
  if (settings.safe_mode && !license_passes(*card))
    return std::pair{std::string(outcome::kBlocked), std::string("VOD-safe")};
  if (!std::holds_alternative<ManualSource>(source) && e.overlay().receiver_count() == 0 &&
      needs_overlay(*card, settings))
    return std::pair{std::string(outcome::kOffline), std::string(offline_detail::kNoOverlay)};
  return std::nullopt;
}

// Starts queued plays until one starts or the queue is empty.
void advance(Engine& e, std::optional<NextPlay> next) {
  while (next) {
    // Settings and card are read afresh for each entry, since both may have changed while it
    // waited.
    Settings settings = store::store_get_settings(e.store());
    auto card = store::store_get_item(e.store(), next->play.item_id);
    auto refused = recheck(e, card, next->play.source, settings);

    std::string play_id = next->reserved ? *next->reserved : e.new_id();
    bool local_only = false;
    std::optional<StartOutcome> failed;
    if (!refused) {
      // Only a stop-all releases the reservation meanwhile, and it emptied the queue this play
      // was taken from: the play goes with the rest (its cooldowns stay, as for the others).
      if (!e.begin_queued_play(*next, play_id, settings.play_mode)) return;
      // True when no overlay is connected but the card has sound for the device: the play goes
      // ahead, and the log entry below says that it was local only.
      local_only = !std::holds_alternative<ManualSource>(next->play.source) && e.overlay().receiver_count() == 0 &&
                   has_show(*card) && has_sound(*card) && stream_to_device(settings);
      // The loop ends with this handover: the start goes on after the speech, and this function
      // does not see how it turns out.
      if (auto speech = build_speech_text(*card, next->play.source, settings)) {
        start_play_after_speech(e, *card, next->play.source, settings, play_id, local_only, std::move(*speech));
        return;
      }
      auto r = play_item_on_outputs(e, *card, next->play.source, settings, play_id, std::nullopt);
      if (r) {
        // A queued play that starts keeps its "queued" entry as its only one, unless there is
        // more to tell.
        if (local_only)
          log_entry(e, &*card, next->play.source, outcome::kOffline, with_note(offline_detail::kLocalOnly, *r));
        else if (!r->empty()) log_entry(e, &*card, next->play.source, outcome::kPlayed, *r);
        return;
      }
      failed = StartOutcome{outcome::kError, r.error().display()};
    }

    e.drop_queued_play(*next, play_id, failed.has_value());
    Item placeholder;
    placeholder.id = next->play.item_id;
    const auto& [word, detail] = failed ? std::pair{failed->outcome, failed->detail} : *refused;
    log_entry(e, card ? &*card : &placeholder, next->play.source, word, detail);

    if (!e.step_queue(next, settings.play_mode)) return;  // taken over meanwhile
  }
}

}  // namespace

// The caller holds `mu_`. In queue mode the new id becomes current under the same lock as the pop,
// so the slot never looks free before the play starts; in other modes nothing is reserved and
// `advance` makes the play id.
std::optional<NextPlay> Engine::take_next_locked(PlayMode mode) {
  auto& st = state_;
  if (st.queue.empty()) return std::nullopt;
  NextPlay n{std::move(st.queue.front()), std::nullopt};
  st.queue.pop_front();
  if (mode == PlayMode::Queue) {
    n.reserved = new_id();
    st.current = n.reserved;
  }
  return n;
}

bool Engine::begin_queued_play(const NextPlay& next, const std::string& play_id, PlayMode mode) {
  std::lock_guard g(mu_);
  if (next.reserved && state_.current != next.reserved) return false;
  if (mode == PlayMode::Queue) state_.current = play_id;
  else state_.current.reset();
  if (next.play.undo) state_.undo_records[play_id] = *next.play.undo;
  return true;
}

void Engine::drop_queued_play(const NextPlay& next, const std::string& play_id, bool failed) {
  std::vector<std::string> gone;
  {
    std::lock_guard g(mu_);
    // A failed play went through begin_queued_play, so its undo record lies in the state and must
    // be used before forget_play_locked removes it. A refused one never got there and still
    // carries its own.
    if (failed) {
      // Forget the failed play everywhere, not only its cooldowns, so `playing` stays true.
      if (auto it = state_.undo_records.find(play_id); it != state_.undo_records.end())
        undo_play_cooldowns(it->second, state_);
      forget_play_locked(play_id, gone);
    } else if (next.play.undo) {
      undo_play_cooldowns(*next.play.undo, state_);
    }
  }
  delete_speech_files(gone);
}

bool Engine::step_queue(std::optional<NextPlay>& next, PlayMode mode) {
  std::lock_guard g(mu_);
  if (next->reserved && state_.current != next->reserved) return false;
  state_.current.reset();
  // An empty queue leaves `next` empty and still returns true, which ends the caller's loop.
  next = take_next_locked(mode);
  return true;
}

std::optional<NextPlay> Engine::end_play(const std::string& play_id, PlayMode mode) {
  std::vector<std::string> gone;
  std::optional<NextPlay> next;
  {
    std::lock_guard g(mu_);
    forget_play_locked(play_id, gone);
    // Only the current play's end frees the slot; a play running beside it ends without taking
    // from the queue.
    if (state_.current == play_id) {
      state_.current.reset();
      next = take_next_locked(mode);
    }
  }
  delete_speech_files(gone);
  return next;
}

// Clearing `current` also cancels a queued play on its way to starting: its reservation no longer
// matches in begin_queued_play or step_queue.
void Engine::clear_plays() {
  std::vector<std::string> gone;
  {
    std::lock_guard g(mu_);
    state_.queue.clear();
    state_.pending_tips.clear();
    state_.current.reset();
    forget_every_play_locked(gone);
  }
  delete_speech_files(gone);
}

void Engine::drop_queued_live_plays() {
  std::lock_guard g(mu_);
  std::erase_if(state_.queue, [](const QueuedPlay& q) { return std::holds_alternative<TruneSource>(q.source); });
}

Engine::ForgottenItems Engine::forget_items(const std::vector<std::string>& item_ids) {
  auto gone = [&](const std::string& id) { return std::find(item_ids.begin(), item_ids.end(), id) != item_ids.end(); };
  ForgottenItems out;
  std::lock_guard g(mu_);
  auto& st = state_;
  std::erase_if(st.queue, [&](const QueuedPlay& q) { return gone(q.item_id); });
  std::erase_if(st.pending_tips, [&](const auto& kv) { return gone(kv.second.item_id); });
  // Running plays are listed but stay marked as playing, because engine_play_ended ignores a play
  // without the mark.
  for (const auto& [play, item] : st.playing)
    if (gone(item)) out.plays.push_back(play);
  if (st.pending_binding && gone(*st.pending_binding)) {
    st.pending_binding.reset();
    out.binding_cleared = true;
  }
  return out;
}

void finish_play_and_advance(Engine& e, const std::string& play_id, EndStatus status) {
  auto publish = [status](Engine& en) {
    if (status == EndStatus::Soon) publish_engine_status_soon(en);
    else publish_engine_status(en);
  };
  PlayMode mode = e.store().settings_snapshot()->play_mode;  // shared, not copied
  std::optional<NextPlay> next = e.end_play(play_id, mode);
  if (next && e.ports().blocking) {
    // The next play may wait up to the audio answer limit: the pool starts it, not this thread.
    e.ports().blocking([self = e.shared_from_this(), next = std::move(next)]() mutable {
      advance(*self, std::move(next));
      publish_engine_status(*self);
    });
    // Shows the ended play at once; the pool's job publishes again after it has dealt with the
    // next one.
    publish(e);
    return;
  }
  advance(e, std::move(next));
  publish(e);
}

void engine_stop_all(Engine& e) {
  Settings settings = store::store_get_settings(e.store());
  // Done before the outputs stop, so end reports set off by the stopping find no running play and
  // start nothing.
  e.clear_plays();
  stop_every_output(e, settings);
  publish_engine_status(e);
  log_entry(e, nullptr, ManualSource{}, outcome::kStopped, "");
}

void engine_stop_live_plays(Engine& e, const std::optional<std::string>& play_id) {
  // Must come before the play is ended, or its end could start the next queued tip-session play.
  e.drop_queued_live_plays();
  if (!play_id) return;
  engine_play_ended(e, *play_id);
  (void)e.overlay().send(OverlayStopPlay{.play_id = *play_id});
  if (auto audio = e.audio_if_started()) (void)audio->stop(*play_id);
  (void)e.take_speech_result(*play_id);
}

void engine_forget_items(Engine& e, const std::vector<std::string>& item_ids) {
  auto [plays, binding_cleared] = e.forget_items(item_ids);
  if (binding_cleared) status::status_clear_binding_redemption(e.status());
  for (const auto& play : plays) {
    engine_play_ended(e, play);
    (void)e.overlay().send(OverlayStopPlay{.play_id = play});
    if (auto audio = e.audio_if_started()) (void)audio->stop(play);
  }
  // Needed even when none of the items was running: dropped queue entries and tips change the
  // waiting count.
  publish_engine_status(e);
}

}  // namespace qb::engine
