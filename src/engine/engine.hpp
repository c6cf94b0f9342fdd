#pragma once
// The engine: the one object every play of a card passes through. It holds its ports (store,
// status hub, overlay broadcast, event sink, clock and timers, ids, the audio thread) and the
// mutex-guarded EngineState; the lock order is written in engine/state.hpp.

#include <atomic>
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
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"

namespace qb::engine {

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

  // Guards `state`; see the lock order in engine/state.hpp.
  std::mutex mu;
  EngineState state;
  // Held by publish_engine_status from its reading of `state` through the status store (before
  // `mu`, never inside it), so an older reading never lands after a newer one.
  std::mutex publish_mu;
  // A publish_engine_status_soon timer is armed and has not started publishing.
  std::atomic<bool> publish_armed{false};
  // Media files plays found lately, each with when: a file found within a second is not looked
  // for again, so back-to-back plays of a card cost no file-system call each. Its own lock.
  struct MediaSeen {
    std::mutex mu;
    std::vector<std::pair<std::string, rt::Instant>> files;
  } media_seen;

 private:
  friend void set_paused_quietly(Engine& engine, bool paused);
  EnginePorts ports_;
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<status::StatusHub> status_;
  OverlayBroadcast overlay_;
  std::shared_ptr<status::EventSink> events_;
  const rt::Clock* clock_;
  rt::Timers* timers_;
  ids::IdSource ids_;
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

// A copy of the log, newest first.
std::vector<PlayLogEntry> engine_activity(Engine& engine);
// The get_activity answer: a JSON array of entries, newest first.
std::string activity_to_json(const std::vector<PlayLogEntry>& entries);

}  // namespace qb::engine
