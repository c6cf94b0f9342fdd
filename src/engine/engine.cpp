/*
 * Holds the engine's shared state and the small locked steps by which the play code reads and
 * changes it: running plays, cooldown undo records, answer waiters, speech results, waiting tips
 * and the activity log. These steps take the state lock for a short time only and hand out copies
 * or moved values, so slower work happens outside it. Changes reach the outside by two paths, the
 * playback status and the activity events. Each has an outer lock, taken before the state lock,
 * that keeps its messages in order. The audio thread is started on first use and guarded
 * separately.
 */
#include "engine/engine.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "status/coalescing_sink.hpp"

namespace qb::engine {

namespace {
// Two routes at a time: the audio thread answers one command after another anyway, and a
// second lane keeps one slow device from holding the other. A burst against a stalled device
// keeps the newest routes waiting; older ones belong to plays that are likely over.
constexpr std::size_t kSideRouteLanes = 2;
constexpr std::size_t kSideRoutesWaiting = 64;

// A given broadcast is shared by copy; without one the engine makes its own.
OverlayBroadcast overlay_from(const std::optional<OverlayBroadcast>& given) {
  if (given) return *given;
  return OverlayBroadcast(kOverlayBroadcastCapacity);
}
}  // namespace

// The other members are filled from ports_, so it must stay declared before them. The clock is
// dereferenced here and may not be null.
Engine::Engine(EnginePorts ports)
    : ports_(std::move(ports)), store_(ports_.store), status_(ports_.status), overlay_(overlay_from(ports_.overlay)),
      events_(ports_.events), clock_(ports_.clock), timers_(ports_.timers), ids_(ports_.ids),
      side_routes_dropped_(*ports_.clock, std::chrono::seconds(10)) {
  // One sender copy is enough; the engine keeps it in `overlay_`.
  ports_.overlay.reset();
  // Without a blocking pool there are no lanes, and start_side_routes runs the work on its
  // caller's thread.
  if (ports_.blocking) side_routes_ = std::make_shared<rt::Lanes>(ports_.blocking, kSideRouteLanes, kSideRoutesWaiting);
}

void Engine::start_side_routes(std::function<void()> work) {
  if (!side_routes_) {
    work();
    return;
  }
  // A failed push is counted by the limiter, which decides when a warning is due, so a stalled
  // device does not fill the log.
  if (!side_routes_->push(std::move(work)))
    if (auto line = side_routes_dropped_.admit())
      log::warn("engine", "secondary device routes dropped behind a stalled device: {}", line->events);
}

std::shared_ptr<AudioThread> Engine::audio() {
  // Callers that arrive during the start wait for it to finish. A start that returned null is not
  // tried again.
  std::call_once(audio_once_, [&] {
    // Started outside audio_mu_, so audio_if_started can answer null meanwhile instead of waiting
    // for the device.
    auto started = ports_.spawn_audio ? ports_.spawn_audio() : nullptr;
    std::lock_guard g(audio_mu_);
    audio_ = std::move(started);
  });
  return audio_if_started();
}

// Never starts the thread: null means that nothing has asked for audio yet or that the start gave
// none.
std::shared_ptr<AudioThread> Engine::audio_if_started() {
  std::lock_guard g(audio_mu_);
  return audio_;
}

std::shared_ptr<Engine> engine_new(EnginePorts ports) { return std::make_shared<Engine>(std::move(ports)); }

// Changes the flag alone; publishing or acting on the change is left to the caller.
void set_paused_quietly(Engine& engine, bool paused) { engine.paused_.store(paused); }

void publish_engine_status(Engine& engine) { engine.publish_playback(); }

void Engine::publish_playback() {
  // Held from the reading to the status call, so an older reading cannot overwrite a newer one.
  std::lock_guard p(publish_mu_);
  auto [playing, waiting] = playback();
  // A card that plays twice is listed once: plays of b, a and b give a, b. unique drops only
  // neighbours, hence the sort.
  std::sort(playing.begin(), playing.end());
  playing.erase(std::unique(playing.begin(), playing.end()), playing.end());
  status::status_set_playback(*status_, waiting, std::move(playing));
}

void publish_engine_status_soon(Engine& engine) {
  if (!engine.ports().timers) {
    publish_engine_status(engine);
    return;
  }
  if (!engine.arm_publish()) return;  // the armed timer publishes this change too
  // A pending timer must not keep the engine alive.
  std::weak_ptr<Engine> weak = engine.weak_from_this();
  (void)engine.timers().after(status::kWindowFrameInterval, [weak] {
    auto e = weak.lock();
    if (!e) return;
    e->publish_fired();  // before the reading: a change after it arms the next timer
    publish_engine_status(*e);
  });
}

bool Engine::is_playing(const std::string& play_id) {
  std::lock_guard g(mu_);
  return state_.playing.contains(play_id);
}

void Engine::mark_playing(const std::string& play_id, const std::string& card_id) {
  std::lock_guard g(mu_);
  state_.playing[play_id] = card_id;
}

void Engine::unmark_playing(const std::string& play_id) {
  std::lock_guard g(mu_);
  state_.playing.erase(play_id);
}

Engine::Playback Engine::playback() {
  std::lock_guard g(mu_);
  Playback out;
  out.cards.reserve(state_.playing.size());
  // One entry per play, so a card can appear more than once here.
  for (const auto& [id, item] : state_.playing) out.cards.push_back(item);
  // Two queued plays and one parked tip count as 3 waiting.
  out.waiting = static_cast<std::uint32_t>(state_.queue.size() + state_.pending_tips.size());
  return out;
}

void Engine::give_back_cooldowns(const std::string& play_id) {
  std::lock_guard g(mu_);
  // The record is erased with the undo, so a second call for the same play changes nothing.
  if (auto it = state_.undo_records.find(play_id); it != state_.undo_records.end()) {
    undo_play_cooldowns(it->second, state_);
    state_.undo_records.erase(it);
  }
}

// A missing waiter or undo leaves what is already kept for the play; a given one replaces it.
void Engine::keep_play_records(const std::string& play_id, std::optional<PlayAnswerSender> waiter,
                               std::optional<CooldownUndo> undo) {
  std::lock_guard g(mu_);
  if (waiter) {
    state_.answer_waiters.erase(play_id);
    state_.answer_waiters.emplace(play_id, std::move(*waiter));
  }
  if (undo) state_.undo_records[play_id] = std::move(*undo);
}

void Engine::add_answer_waiter(const std::string& play_id, PlayAnswerSender waiter) {
  std::lock_guard g(mu_);
  state_.answer_waiters.insert_or_assign(play_id, std::move(waiter));
}

bool Engine::has_answer_waiter(const std::string& play_id) {
  std::lock_guard g(mu_);
  return state_.answer_waiters.contains(play_id);
}

void Engine::drop_answer_waiter(const std::string& play_id) {
  std::lock_guard g(mu_);
  state_.answer_waiters.erase(play_id);
}

void Engine::answer_play_waiter(const std::string& play_id, std::string answer, bool in_obs) {
  std::lock_guard g(mu_);
  auto it = state_.answer_waiters.find(play_id);
  // An answer that finds no waiter is not stored for one that comes later.
  if (it == state_.answer_waiters.end()) return;
  (void)it->second.send(PlayAnswer{std::move(answer), in_obs});  // a gone waiter drops it
}

void Engine::note_speech_file(const std::string& play_id, std::string file) {
  std::lock_guard g(mu_);
  state_.speech_files[play_id] = std::move(file);
}

void Engine::set_speech_result(const std::string& play_id, bool spoken) {
  std::lock_guard g(mu_);
  state_.speech_results[play_id] = spoken;
}

// None means that no result is known, which differs from false. The result can be taken once.
std::optional<bool> Engine::take_speech_result(const std::string& play_id) {
  std::lock_guard g(mu_);
  auto it = state_.speech_results.find(play_id);
  if (it == state_.speech_results.end()) return std::nullopt;
  bool v = it->second;
  state_.speech_results.erase(it);
  return v;
}

void Engine::park_pending_tip(std::string key, PendingTip tip) {
  std::lock_guard g(mu_);
  // A tip parked under a key already in use replaces the earlier one.
  state_.pending_tips[std::move(key)] = std::move(tip);
}

bool Engine::has_pending_tip(const std::string& key) {
  std::lock_guard g(mu_);
  return state_.pending_tips.contains(key);
}

// Found and removed under one lock, so of two callers with the same key only one gets the tip.
std::optional<PendingTip> Engine::take_pending_tip(const std::string& key) {
  std::lock_guard g(mu_);
  auto it = state_.pending_tips.find(key);
  if (it == state_.pending_tips.end()) return std::nullopt;
  std::optional<PendingTip> tip = std::move(it->second);
  state_.pending_tips.erase(it);
  return tip;
}

void Engine::push_activity(PlayLogEntry entry) {
  std::lock_guard g(mu_);
  state_.activity.push_front(std::move(entry));
  // Counts all entries ever pushed, also those the limit cuts off, so tell_activity can work out
  // how many are new.
  ++state_.activity_pushed;
  if (state_.activity.size() > kActivityLimit) state_.activity.resize(kActivityLimit);
}

void Engine::tell_activity() {
  // Held through the sending, so two callers cannot mix their entries; the state lock is released
  // before that.
  std::lock_guard t(tell_mu_);
  std::vector<PlayLogEntry> untold;
  {
    std::lock_guard g(mu_);
    auto& st = state_;
    // An entry that fell out of the log before anyone told it is gone for the windows too:
    // they keep the same newest 200.
    auto count = std::min<std::uint64_t>(st.activity_pushed - st.activity_told, st.activity.size());
    untold.reserve(count);
    // The newest entry is at the front, so counting down sends the oldest first: with 205 pushed
    // and 202 told, the indexes are 2, 1, 0.
    for (auto i = count; i > 0; --i) untold.push_back(st.activity[i - 1]);
    // Counted as told before the sending, so an entry whose event fails is not sent again.
    st.activity_told = st.activity_pushed;
  }
  if (untold.empty() || !events_) return;
  for (const auto& entry : untold)
    if (auto r = events_->emit("activity", play_log_entry_to_json(entry)); !r)
      log::warn("engine", "emitting activity: {}", r.error().display());
}

std::vector<PlayLogEntry> Engine::activity() {
  std::lock_guard g(mu_);
  return {state_.activity.begin(), state_.activity.end()};
}

// Takes no lock itself: the caller must hold the one that guards the state.
void undo_play_cooldowns(const CooldownUndo& undo, EngineState& state) {
  // Restores a time only while the map still holds the one this play wrote. If the play wrote 100
  // over 40, the entry returns to 40; if a later play has since written 130, it stays. With no
  // previous time the entry is removed.
  auto restore = [&](auto& map, const auto& key, const std::optional<Instant>& previous) {
    auto it = map.find(key);
    if (it == map.end() || it->second != undo.written) return;  // a later play owns it now
    if (previous) it->second = *previous;
    else map.erase(it);
  };
  restore(state.item_cooldowns, undo.item_id, undo.previous_item);
  if (undo.user) restore(state.user_cooldowns, undo.user->first, undo.user->second);
  if (undo.viewer) restore(state.viewer_limits, undo.viewer->first, undo.viewer->second);
}

void EndDeadlines::add(const std::string& play_id, Instant at) {
  // emplace does not overwrite, so without this a second deadline would leave the two indexes
  // disagreeing.
  remove(play_id);
  soonest.emplace(at, play_id);
  of_play.emplace(play_id, at);
}

void EndDeadlines::remove(const std::string& play_id) {
  auto it = of_play.find(play_id);
  if (it == of_play.end()) return;
  // The time from of_play completes the key; the play id in it lets two plays end at the same
  // instant.
  soonest.erase({it->second, play_id});
  of_play.erase(it);
}

// The armed time and the generation stay, so a timer already running still fires and then arms the
// next one for deadlines added since.
void EndDeadlines::clear() {
  soonest.clear();
  of_play.clear();
}

}  // namespace qb::engine
