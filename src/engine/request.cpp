#include <fmt/format.h>

#include <cmath>

#include "engine/play.hpp"
#include "engine/play_rules.hpp"
#include "engine/speech_text.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace qb::engine {

namespace detail {

struct Decision {
  enum Kind { Refuse, Queued, Start } kind = Start;
  std::string outcome;
  std::string detail;
  std::optional<std::string> play_id;  // chosen in advance
  std::optional<CooldownUndo> undo;
  bool local_only = false;
  bool interrupt = false;
  bool on_speakers = false;  // refused for the page, played on the speakers instead
};

// A play queued after everything else was dropped: interrupt mode keeps only the newest play.
struct Discarded {
  std::string item_id;
  PlaySource source;
};

}  // namespace detail

using namespace detail;

namespace {

Decision refuse(std::string outcome, std::string detail = {}) {
  Decision d;
  d.kind = Decision::Refuse;
  d.outcome = std::move(outcome);
  d.detail = std::move(detail);
  return d;
}

// Under the engine lock: replaces the queue by one play. What was queued gives its cooldowns
// back and is reported, so no queued play (a paid tip included) vanishes without a trace.
std::vector<Discarded> queue_interrupting_play(EngineState& st, const Item& card, const PlaySource& source) {
  std::vector<Discarded> dropped;
  for (auto& q : st.queue) {
    if (q.undo) undo_play_cooldowns(*q.undo, st);
    dropped.push_back({q.item_id, q.source});
  }
  st.queue.clear();
  st.queue.push_back(QueuedPlay{card.id, std::nullopt, source});
  return dropped;
}

std::optional<rt::Duration> remaining(const std::optional<Instant>& since, std::uint32_t secs, Instant now) {
  if (!since) return std::nullopt;
  rt::Duration total = std::chrono::seconds(secs);
  rt::Duration passed = rt::saturating_elapsed(*since, now);
  if (passed >= total) return std::nullopt;
  return total - passed;
}

template <class Map, class Key>
std::optional<Instant> lookup(const Map& map, const Key& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

Decision queued() {
  Decision d;
  d.kind = Decision::Queued;
  d.outcome = outcome::kQueued;
  return d;
}

// What the rule chain knows of the viewer behind a play.
struct Viewer {
  bool chat = false;                // a chat message: the viewer limit applies
  std::optional<std::string> name;  // none when exempt, at an entrance, or for a tip
};

Viewer viewer_of(const PlayRequest& req) {
  Viewer v;
  const auto* twitch = std::get_if<TwitchSource>(&req.source);
  v.chat = twitch && twitch->kind == "chat";
  if (twitch && !req.exempt && twitch->kind != "entrance") v.name = text::to_lower(twitch->user);
  return v;
}

// Steps 3 and 4: the block list (viewers only) and safe mode (every source).
std::optional<Decision> blocked(const PlayRequest& req, const Settings& settings) {
  if (const auto* twitch = std::get_if<TwitchSource>(&req.source)) {
    std::string viewer = text::to_lower(twitch->user);
    if (is_blocked(settings, viewer)) return refuse(outcome::kBlocked, fmt::format("user {} is blocked", viewer));
  }
  if (settings.safe_mode && !license_passes(req.card)) return refuse(outcome::kBlocked, "VOD-safe");
  return std::nullopt;
}

// Step 5: with no overlay page, a sound that would go there is refused (the streamer's own play is
// heard on the speakers instead: the one place that rule is written), and a card with something
// to show plays only its sound on the local device.
std::optional<Decision> overlay_presence(const PlayRequest& req, const Settings& settings, std::size_t receivers,
                                         Decision& start) {
  if (receivers > 0) return std::nullopt;
  const Item& card = req.card;
  if (card.sound && !stream_to_device(settings) && asked_by_streamer(req.source)) {
    Decision here = refuse(outcome::kOffline, offline_detail::kLocalOnly);
    here.on_speakers = true;
    return here;
  }
  // A window's play with nothing to hear here goes on all the same (its answer tells it is not
  // on stream); a sound to the stream device is heard there, the show left out, for every source.
  const bool window = std::holds_alternative<ManualSource>(req.source);
  const char* why = req.retried_until_overlay ? offline_detail::kWaiting : offline_detail::kNoOverlay;
  const bool nothing_here = has_sound(card) ? !stream_to_device(settings) : has_show(card);
  if (nothing_here) {
    if (window) return std::nullopt;
    return refuse(outcome::kOffline, why);
  }
  if (has_show(card)) start.local_only = true;
  return std::nullopt;
}

// Interrupt mode, for viewers' plays and the app's own alike: with no current play, this one
// starts and stops whatever still sounds; otherwise it replaces the queue and waits its turn.
Decision interrupting(EngineState& st, const PlayRequest& req, Decision start, std::vector<Discarded>& discarded) {
  if (!st.current) {
    start.interrupt = true;
    return start;
  }
  discarded = queue_interrupting_play(st, req.card, req.source);
  return queued();
}

// Step 6: the play mode for what is not a viewer's play (the app's own and the tip service's).
Decision own_play_mode(Engine& e, EngineState& st, const PlayRequest& req, const Settings& settings, Decision start,
                       std::vector<Discarded>& discarded) {
  if (settings.play_mode != PlayMode::Interrupt) return start;
  if (std::holds_alternative<TruneSource>(req.source)) {
    if (!st.current) {
      start.play_id = e.new_id();
      st.current = start.play_id;
      start.interrupt = true;
    }
    return start;
  }
  return interrupting(st, req, std::move(start), discarded);
}

// Steps 7.2 to 7.5: the viewer limit, then the longer of the card's cooldown and the viewer's own.
std::optional<Decision> viewer_wait(const EngineState& st, const PlayRequest& req, const Viewer& v,
                                    const Settings& settings, Instant now) {
  const Item& card = req.card;
  if (v.name && v.chat && !req.same_message && settings.viewer_limit_secs > 0 &&
      remaining(lookup(st.viewer_limits, *v.name), settings.viewer_limit_secs, now))
    return refuse(outcome::kCooldown, "viewer limit");
  std::optional<rt::Duration> wait;
  if (!std::holds_alternative<TipSource>(req.source))
    wait = remaining(lookup(st.item_cooldowns, card.id), card.cooldown_secs, now);
  if (v.name) {
    auto user_wait = remaining(lookup(st.user_cooldowns, UserKey{card.id, *v.name}), card.user_cooldown_secs, now);
    if (user_wait && (!wait || *user_wait > *wait)) wait = user_wait;
  }
  if (!wait) return std::nullopt;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(*wait).count();
  return refuse(outcome::kCooldown, fmt::format("{}s left", secs + 1));
}

// Step 7.7: the play mode for a viewer's play.
Decision viewer_play_mode(Engine& e, EngineState& st, const PlayRequest& req, const Settings& settings, Decision start,
                          std::vector<Discarded>& discarded) {
  switch (settings.play_mode) {
    case PlayMode::Interrupt: return interrupting(st, req, std::move(start), discarded);
    case PlayMode::Queue:
      if (!st.current) {
        start.play_id = e.new_id();
        st.current = start.play_id;
        return start;
      }
      if (!std::holds_alternative<TipSource>(req.source) && st.queue.size() >= settings.max_queue)
        return refuse(outcome::kDropped, fmt::format("queue full ({})", settings.max_queue));
      st.queue.push_back(QueuedPlay{req.card.id, std::nullopt, req.source});
      return queued();
    case PlayMode::Overlap: break;
  }
  return start;
}

// Step 7: a viewer's play (chat, tips) meets the viewer limit and the cooldowns, then the play
// mode; one that goes on stamps the cooldowns and carries what undoes them (steps 7.6 and 7.8).
Decision viewer_play(Engine& e, EngineState& st, const PlayRequest& req, const Settings& settings, Instant now,
                     Decision start, std::vector<Discarded>& discarded) {
  const Item& card = req.card;
  Viewer v = viewer_of(req);
  if (auto refused = viewer_wait(st, req, v, settings, now)) return *refused;

  UserKey user_key{card.id, v.name.value_or("")};
  CooldownUndo undo{card.id, lookup(st.item_cooldowns, card.id), std::nullopt, std::nullopt, now};
  if (v.name) undo.user = std::pair{user_key, lookup(st.user_cooldowns, user_key)};
  if (v.name && v.chat) undo.viewer = std::pair{*v.name, lookup(st.viewer_limits, *v.name)};

  Decision d = viewer_play_mode(e, st, req, settings, std::move(start), discarded);
  if (d.kind == Decision::Refuse) return d;
  st.item_cooldowns[card.id] = now;
  if (v.name) st.user_cooldowns[user_key] = now;
  if (v.name && v.chat) st.viewer_limits[*v.name] = now;
  if (d.kind == Decision::Queued) st.queue.back().undo = undo;
  else d.undo = undo;
  return d;
}

// Steps 3 to 7 of the rule chain, under the engine lock; the first refusal ends it.
Decision decide(Engine& e, EngineState& st, const PlayRequest& req, const Settings& settings, std::size_t receivers,
                Instant now, std::vector<Discarded>& discarded) {
  if (auto refused = blocked(req, settings)) return *refused;
  Decision start;
  if (auto refused = overlay_presence(req, settings, receivers, start)) return *refused;
  if (!is_viewer_play(req.source)) return own_play_mode(e, st, req, settings, std::move(start), discarded);
  return viewer_play(e, st, req, settings, now, std::move(start), discarded);
}

void report_discarded(Engine& e, const std::vector<Discarded>& discarded) {
  for (const auto& q : discarded) {
    auto card = store::store_get_item(e.store(), q.item_id);
    Item placeholder;
    placeholder.id = q.item_id;
    log_entry(e, card ? &*card : &placeholder, q.source, outcome::kDropped, "interrupted by a newer play");
  }
}

// The activity entry takes its place in the log now, as the play is decided, so a stop or any
// entry after it lands above it; its event, its pack-play count and the status that goes with
// it may wait for `after`.
void log_after(Engine& e, const AfterPlay& after, const Item& card, const PlaySource& source, std::string_view word,
               std::string detail, bool publish) {
  auto entry = make_play_log_entry(e.clock(), &card, source, word, std::move(detail));
  if (!after) {
    if (publish) publish_engine_status(e);
    record_play_log_entry(e, std::move(entry));
    return;
  }
  enter_play_log_entry(e, entry);
  run_after(e, after, [entry = std::move(entry), publish](Engine& en) {
    if (publish) publish_engine_status(en);
    tell_play_log_entry(en, entry);
  });
}

PlayResult request_play_with(Engine& e, PlayRequest req, const std::shared_ptr<const Settings>& snapshot,
                             const AfterPlay& after) {
  if (e.is_paused() && !pause_exempt(req.source)) {
    log_after(e, after, req.card, req.source, outcome::kPaused, "", false);
    return {outcome::kPaused, "", std::nullopt};
  }

  const Settings& settings = *snapshot;
  std::vector<Discarded> discarded;
  Decision d;
  d = e.apply_play_rules(req, settings, discarded);
  report_discarded(e, discarded);

  if (d.kind != Decision::Start) {
    if (d.on_speakers) {
      if (auto heard = play_on_speakers(e, req.card); !heard) {
        log::warn("engine", "play of {} on the speakers failed: {}", req.card.name, heard.error().display());
        d = refuse(outcome::kError, heard.error().display());
      }
    }
    log_after(e, after, req.card, req.source, d.outcome, d.detail, true);
    return {d.outcome, d.detail, std::nullopt};
  }

  if (d.interrupt) {
    e.interrupt_plays(d.play_id);
    stop_every_output(e, settings);
  }

  std::string play_id = d.play_id ? *d.play_id : e.new_id();
  e.keep_play_records(play_id, std::move(req.waiter), d.undo);

  if (auto speech = build_speech_text(req.card, req.source, settings)) {
    start_play_after_speech(e, req.card, req.source, settings, play_id, d.local_only, std::move(*speech));
    publish_engine_status(e);
    return {d.local_only ? outcome::kOffline : outcome::kPlayed, "", play_id};
  }

  auto started = start_play_now(e, req.card, req.source, settings, play_id, d.local_only, std::nullopt, after);
  std::optional<std::string> answered_id = play_id;
  if (started.outcome == outcome::kError) {
    e.drop_answer_waiter(play_id);
    answered_id.reset();
  }
  log_after(e, after, req.card, req.source, started.outcome, started.detail, true);
  return {started.outcome, started.detail, answered_id};
}

}  // namespace

Decision Engine::apply_play_rules(const PlayRequest& request, const Settings& settings,
                                  std::vector<Discarded>& discarded) {
  std::lock_guard g(mu_);
  std::size_t receivers = overlay_.receiver_count();
  return decide(*this, state_, request, settings, receivers, clock_->now(), discarded);
}

void Engine::interrupt_plays(const std::optional<std::string>& keep) {
  std::vector<std::string> gone;
  {
    std::lock_guard g(mu_);
    forget_every_play_locked(gone);
    if (state_.current && state_.current != keep) state_.current.reset();
  }
  delete_speech_files(gone);
}

void run_after(Engine& e, const AfterPlay& after, std::function<void(Engine&)> work) {
  if (!after) {
    work(e);
    return;
  }
  after([keep = e.shared_from_this(), work = std::move(work)] { work(*keep); });
}

PlayResult request_play(Engine& e, PlayRequest req, const AfterPlay& after) {
  return request_play_with(e, std::move(req), e.store().settings_snapshot(), after);
}

Result<std::string> play_item_by_id(Engine& e, std::string_view id, PlaySource source, bool exempt) {
  auto card = store::store_get_item(e.store(), id);
  if (!card) return fail(fmt::format("unknown item {}", id));
  return request_play(e, PlayRequest{std::move(*card), std::move(source), exempt, false, std::nullopt}).outcome;
}

std::optional<std::string> try_play_card_now(Engine& e, Item& card, PlaySource source, const AfterPlay& after) {
  // One settings value for the check and the play: a change in between cannot route this play
  // to a device after all.
  auto settings = e.store().settings_snapshot();
  if (stream_to_device(*settings) || settings->play_mode == PlayMode::Interrupt) return std::nullopt;
  // Off stream its sound goes to the speakers, which may wait for the sound server.
  if (card.sound && e.overlay().receiver_count() == 0) return std::nullopt;
  if (build_speech_text(card, source, *settings)) return std::nullopt;
  PlayRequest request{std::move(card), std::move(source), false, false, std::nullopt};
  return request_play_with(e, std::move(request), settings, after).outcome;
}

std::string engine_play_manual(Engine& e, Item card) {
  auto snapshot = e.store().settings_snapshot();
  const Settings& settings = *snapshot;
  bool needs = needs_overlay(card, settings) || has_show(card);
  auto r = request_play(e, PlayRequest{std::move(card), ManualSource{}, false, false, std::nullopt});
  if (r.outcome == outcome::kPlayed && needs && e.overlay().receiver_count() == 0) return outcome::kOffline;
  // Not played for want of a page: the windows' plain "offline".
  if (r.outcome == outcome::kOffline && r.detail == offline_detail::kNoOverlay) return outcome::kOffline;
  if (r.outcome == outcome::kPlayed || r.outcome == outcome::kQueued || r.detail.empty()) return r.outcome;
  return fmt::format("{}:{}", r.outcome, r.detail);
}

void engine_set_paused(Engine& e, bool paused) {
  set_paused_quietly(e, paused);
  status::status_set_paused(e.status(), paused);
  if (auto& relabel = e.ports().set_tray_language) relabel(store::store_get_settings(e.store()).language);
}

bool engine_is_playing(Engine& e, const std::string& play_id) { return e.is_playing(play_id); }

std::string new_play_id() { return ids::uuid_v4(); }

std::string non_empty_or(std::string_view text, std::string_view fallback) {
  return std::string(text::trim(text).empty() ? fallback : text);
}

}  // namespace qb::engine
