#pragma once
// The engine: the one object every play of a card passes through. It holds its ports (store,
// status hub, overlay broadcast, event sink, clock and timers, ids, the audio thread) and the
// mutex-guarded EngineState; the lock order is written in engine/state.hpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/play_source.hpp"
#include "engine/state.hpp"
#include "error/error.hpp"
#include "ids/ids.hpp"
#include "overlay/protocol.hpp"
#include "runtime/clock.hpp"
#include "runtime/lanes.hpp"
#include "runtime/line_limit.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"

namespace qb::engine {

struct PlayRequest;
namespace detail {
struct Decision;
struct Discarded;
}  // namespace detail

// One playback on a local output device.
struct DevicePlay {
  std::filesystem::path file;
  std::optional<std::string> device;  // none: the system default output
  float gain = 1.0f;
  std::uint32_t start_ms = 0;
  std::optional<std::uint32_t> end_ms;
  std::optional<std::string> play_id;
  // Runs once when the playback ends; dropped unrun when the play fails to start.
  std::function<void()> on_end;
  // When the play was asked for: a route that starts after another answered (the secondary
  // devices) still counts from the play's ask, so sounds that waited keep their spacing.
  std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
};

// The audio thread as the engine drives it.
class AudioThread {
 public:
  virtual ~AudioThread() = default;
  // Waits until the audio thread answers (or gives up, as its owner decides).
  virtual Result<void> play(DevicePlay play) = 0;
  // Stops every playback of the play id.
  virtual Result<void> stop(const std::string& play_id) = 0;
  virtual Result<void> stop_all() = 0;
  // Opens the named devices' streams ahead of their first play; nothing plays.
  virtual void prepare(std::vector<std::string> devices) { (void)devices; }
};
// Starts the audio thread; null when it could not start. Called at most once per engine.
using AudioSpawner = std::function<std::shared_ptr<AudioThread>()>;

// A finished speech synthesis: a "tts-…" WAV file in the media folder and its length.
struct SpeechClip {
  std::string file;
  std::uint32_t duration_ms = 0;
};
struct SpeechRequest {
  std::string text;
  std::string voice;           // the card's voice; blank: the settings' voice
  std::string settings_voice;  // blank: a default voice for `language`
  std::string language;        // the UI language of the play's settings copy
  std::filesystem::path media_dir;
};
// Starts a speech synthesis and returns at once; `done` runs once, on any thread, with the clip or
// the synthesis error.
using SpeechSynth = std::function<void(SpeechRequest, std::function<void(Result<SpeechClip>)>)>;

// One run of a card's OBS actions for the OBS action worker.
struct ObsRun {
  std::string url;
  std::string password;
  std::vector<ObsAction> actions;
  // Fires (the sender is dropped) when the play is over: the worker then reverts what asks for it.
  rt::OneshotReceiver<std::monostate> play_over;
};
// The worker's answer to one run. A failure also says at which action the run stopped (the first
// one not carried out: the first of all when OBS could not be reached) and why, as the
// translation key the windows show ("err.obsNotRunning", "err.obsRefused", …).
struct ObsRunAnswer {
  Result<void> result;
  std::size_t failed_action = 0;
  std::string reason;
};
// The process-wide OBS action queue with its single worker, taking messages in arrival order.
class ObsActionQueue {
 public:
  virtual ~ObsActionQueue() = default;
  // `reply` is called once with the worker's answer, or destroyed uncalled when the worker goes
  // away; fails when the queue is closed.
  virtual Result<void> run(ObsRun run, std::function<void(ObsRunAnswer)> reply) = 0;
  // Revert everything; dropped silently when the queue is closed.
  virtual void revert_all(std::string url, std::string password) = 0;
};

struct EnginePorts {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<status::StatusHub> status;
  std::optional<OverlayBroadcast> overlay;  // a sender of the overlay broadcast
  std::shared_ptr<status::EventSink> events;
  const rt::Clock* clock = &rt::SystemClock::instance();
  rt::Timers* timers = nullptr;  // end timers and tip checks; without timers neither runs
  ids::IdSource ids = ids::system_ids();
  AudioSpawner spawn_audio;
  SpeechSynth speech;                   // none: speech-first plays go on without speech
  std::shared_ptr<ObsActionQueue> obs;  // none: OBS actions are not run
  // Usage signal "meme.played"; `properties` is a JSON object.
  std::function<void(std::string_view event, std::string properties)> analytics;
  std::function<void()> count_play;    // the feedback prompt's play counter
  std::function<bool()> live_session;  // a tip session that has not ended
  std::function<void(const std::string& language)> set_tray_language;
  // Runs work that may wait on the audio thread (a queued play started when another ends) off the
  // caller's thread, so an async worker or a timer never waits; none: on the caller's thread.
  std::function<void(std::function<void()>)> blocking;
  // Deletes a media file the engine made (a finished play's speech); none: from the disk.
  std::function<void(const std::filesystem::path&)> remove_media;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  explicit Engine(EnginePorts ports);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  store::Store& store() const { return *store_; }
  const std::shared_ptr<store::Store>& store_ref() const { return store_; }
  status::StatusHub& status() const { return *status_; }
  OverlayBroadcast& overlay() { return overlay_; }
  status::EventSink* events() const { return events_.get(); }
  const rt::Clock& clock() const { return *clock_; }
  rt::Timers& timers() const { return *timers_; }
  std::string new_id() const { return ids_(); }
  const EnginePorts& ports() const { return ports_; }

  // The audio thread, started on first use; never a second attempt after a failed start.
  std::shared_ptr<AudioThread> audio();
  // The audio thread only when it already runs (stop operations never start it).
  std::shared_ptr<AudioThread> audio_if_started();

  bool is_paused() const { return paused_.load(); }

  // ---- the engine's records: each operation takes the engine lock inside and calls nothing
  // outside the engine while holding it (the lock order is in engine/state.hpp)

  bool is_playing(const std::string& play_id);
  void mark_playing(const std::string& play_id, const std::string& card_id);
  // Only the running mark: a stream route that failed to start before anything else was kept.
  void unmark_playing(const std::string& play_id);
  // Cards playing now (each play once, not sorted) and the plays waiting (queue and tips).
  struct Playback {
    std::vector<std::string> cards;
    std::uint32_t waiting = 0;
  };
  Playback playback();

  // Puts back the cooldowns a play wrote when it never started, and forgets its undo record.
  void give_back_cooldowns(const std::string& play_id);
  // A new play's answer waiter (replacing one of the same id) and its cooldown undo record.
  void keep_play_records(const std::string& play_id, std::optional<PlayAnswerSender> waiter,
                         std::optional<CooldownUndo> undo);
  void add_answer_waiter(const std::string& play_id, PlayAnswerSender waiter);
  bool has_answer_waiter(const std::string& play_id);
  void drop_answer_waiter(const std::string& play_id);
  // Hands a page's answer to the play's waiter, if one waits.
  void answer_play_waiter(const std::string& play_id, std::string answer, bool in_obs);

  void note_speech_file(const std::string& play_id, std::string file);
  void set_speech_result(const std::string& play_id, bool spoken);
  std::optional<bool> take_speech_result(const std::string& play_id);

  // Keeps the sender whose drop tells the play's OBS run it is over; a play already over drops
  // it here, which tells the run at once.
  void keep_end_signal(const std::string& play_id, rt::OneshotSender<std::monostate> over);
  // The deadline and generation an end timer is armed for.
  using EndTimer = std::pair<Instant, std::uint64_t>;
  // Adds the play's end deadline, `delay` from now (none for a play that already ended); the timer
  // to arm, if the soonest deadline moved earlier.
  std::optional<EndTimer> add_end_deadline(const std::string& play_id, rt::Duration delay);
  struct DuePlays {
    std::vector<std::string> due;
    std::optional<EndTimer> next;
  };
  // The end timer of `generation` fired: the plays whose deadline passed (their deadlines taken
  // out) and the timer to arm next; nothing for a replaced timer.
  DuePlays take_due_plays(std::uint64_t generation);

  void park_pending_tip(std::string key, PendingTip tip);
  bool has_pending_tip(const std::string& key);
  std::optional<PendingTip> take_pending_tip(const std::string& key);

  // Puts the entry at the front of the log now; it reaches the windows with the next
  // tell_activity.
  void push_activity(PlayLogEntry entry);
  std::vector<PlayLogEntry> activity();
  // Emits "activity" for every entry pushed since the last tell, oldest first. Whoever tells
  // first tells the earlier entries too, so the windows get them in the log's order even when
  // a play's own tell waits behind its answer.
  void tell_activity();

  // The play rules' decision for a request now, written into the cooldowns and the queue.
  detail::Decision apply_play_rules(const PlayRequest& request, const Settings& settings,
                                    std::vector<detail::Discarded>& discarded);
  // An interrupting start: every play forgotten, and the current one unless it is `keep`.
  void interrupt_plays(const std::optional<std::string>& keep);
  // A stop-all: the queue, the waiting tips, the current play and every play forgotten.
  void clear_plays();
  // The play ended: forgotten, and when it was the current play, the next queued one taken.
  std::optional<NextPlay> end_play(const std::string& play_id, PlayMode mode);
  // A queued play about to start under `play_id`; false when a stop-all released its reservation.
  bool begin_queued_play(const NextPlay& next, const std::string& play_id, PlayMode mode);
  // A queued play that did not start: a failed start is forgotten with its cooldowns, a refused
  // one gives back the cooldowns it wrote.
  void drop_queued_play(const NextPlay& next, const std::string& play_id, bool failed);
  // The queue's next step after the play `next` did not start: `next` becomes the following one;
  // false when another play took over.
  bool step_queue(std::optional<NextPlay>& next, PlayMode mode);
  // Drops the queued tip-session plays.
  void drop_queued_live_plays();
  struct ForgottenItems {
    std::vector<std::string> plays;  // running plays of the items
    bool binding_cleared = false;    // the pending reward binding named one of them
  };
  ForgottenItems forget_items(const std::vector<std::string>& item_ids);

  std::optional<std::string> take_pending_binding();
  void set_pending_binding(std::optional<std::string> item_id);
  // A chat message from `login` (lower-cased) now: whether it is the viewer's first since
  // the entrances were reset (they reset by themselves after `reset` without chat).
  bool note_chat_from(const std::string& login, rt::Duration reset);
  void reset_entrances();

  // For tests only: runs `f` on the state under the engine lock.
  template <class F>
  decltype(auto) with_state_for_test(F&& f) {
    std::lock_guard g(mu_);
    return std::forward<F>(f)(state_);
  }

  // Reads the playback and hands it to the status hub, under the publishing lock.
  void publish_playback();
  // Arms the one pending delayed publish; false when one is armed already (it publishes this
  // change too).
  bool arm_publish() { return !publish_armed_.exchange(true); }
  // The armed publish starts: a change after this arms the next one.
  void publish_fired() { publish_armed_ = false; }

  // Starts a play's secondary device routes (monitor, voice) on the pool, a few at a time, off
  // whatever queue handed them on: a device that stalls delays only the routes behind it, never
  // a log entry, a status or the next play. On the caller's thread without a pool.
  void start_side_routes(std::function<void()> work);

  // Whether a play found the media file within the last second, and noting that one did.
  bool media_found_lately(const std::string& file, rt::Instant now);
  void note_media_found(const std::string& file, rt::Instant now);

 private:
  friend void set_paused_quietly(Engine& engine, bool paused);
  // Under the engine lock: forget every trace of a play (playing, end signal, cooldown undo
  // record, speech file), or of every play at once. The speech files go into `gone`, deleted by
  // delete_speech_files once the lock is released: an unlink may wait on the disk, and a network
  // thread may be waiting for the lock.
  void forget_play_locked(const std::string& play_id, std::vector<std::string>& gone);
  void forget_every_play_locked(std::vector<std::string>& gone);
  void delete_speech_files(const std::vector<std::string>& files);
  std::optional<NextPlay> take_next_locked(PlayMode mode);

  // Guards `state_`; see the lock order in engine/state.hpp.
  std::mutex mu_;
  EngineState state_;
  // Held by publish_playback from its reading of `state_` through the status hub (before `mu_`,
  // never inside it), so an older reading never lands after a newer one.
  std::mutex publish_mu_;
  // A delayed publish is armed and has not started publishing.
  std::atomic<bool> publish_armed_{false};
  // Held from taking the untold activity entries through their emits, so two tellers' entries
  // cannot cross on the way to the windows. Taken before `mu_`, never inside it.
  std::mutex tell_mu_;
  // Media files plays found lately, each with when: a file found within a second is not looked
  // for again, so back-to-back plays of a card cost no file-system call each. Its own lock.
  std::mutex media_seen_mu_;
  std::vector<std::pair<std::string, rt::Instant>> media_seen_;
  EnginePorts ports_;
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<status::StatusHub> status_;
  OverlayBroadcast overlay_;
  std::shared_ptr<status::EventSink> events_;
  const rt::Clock* clock_;
  rt::Timers* timers_;
  ids::IdSource ids_;
  std::shared_ptr<rt::Lanes> side_routes_;
  rt::LineLimit side_routes_dropped_;
  std::once_flag audio_once_;
  std::mutex audio_mu_;
  std::shared_ptr<AudioThread> audio_;
  // Outside the mutex: the play rules read it without the lock.
  std::atomic<bool> paused_{false};
};

std::shared_ptr<Engine> engine_new(EnginePorts ports);

// Sets the paused flag without publishing (engine_set_paused publishes).
void set_paused_quietly(Engine& engine, bool paused);

// Under the lock: the playing card ids (sorted by bytes, each once) and the queue length plus the
// waiting tips; then, unlocked, status_set_playback.
void publish_engine_status(Engine& engine);
// The same, one window frame from now on the engine's timer, once for every call made until
// then; at once without timers.
void publish_engine_status_soon(Engine& engine);

// ---- activity log

// An entry stamped with the wall clock (0 before the Unix epoch); item id and name from `card`.
PlayLogEntry make_play_log_entry(const rt::Clock& clock, const Item* card, PlaySource source, std::string_view outcome,
                                 std::string detail);

// Counts a "played" pack card, pushes the entry at the front of the log (newest 200 kept) and
// emits "activity" with it. Never fails to its caller.
void record_play_log_entry(Engine& engine, PlayLogEntry entry);
// The same in two steps, for a play decided on a thread that must not wait: the entry takes its
// place in the log at once, and the pack-play count (which takes the store's write lock) and
// the event come with `tell_play_log_entry`, later, on a thread that may wait.
void enter_play_log_entry(Engine& engine, const PlayLogEntry& entry);
void tell_play_log_entry(Engine& engine, const PlayLogEntry& entry);

// A copy of the log, newest first.
std::vector<PlayLogEntry> engine_activity(Engine& engine);
// The get_activity answer: a JSON array of entries, newest first.
std::string activity_to_json(const std::vector<PlayLogEntry>& entries);

}  // namespace qb::engine
