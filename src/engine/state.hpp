#pragma once
// The engine's records and its mutex-guarded state.
//
// Lock order (written once, here):
//   1. the store's reader-writer lock: settings and cards are copied before the engine mutex is
//      taken, and never while it is held;
//   1a. the status publishing lock (`Engine::publish_mu_`), held by Engine::publish_playback only;
//   1b. the activity telling lock (`Engine::tell_mu_`), held by Engine::tell_activity only, from
//       taking the entries not told yet through their emits;
//   2. the engine mutex (`Engine::mu_`, private: each of the engine's operations on its state
//      takes it inside): held only for map and queue work, and released before any call to the
//      status hub, the overlay sender, the audio thread, the store, an event or another engine
//      operation that takes it again (the play rules read the overlay's receiver count under
//      it; a finished play's speech file is deleted after it is released);
//   3. the status hub's mutex: taken only after the engine mutex was released; the hub emits
//      only after releasing its own.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/play_source.hpp"
#include "runtime/channels.hpp"
#include "runtime/clock.hpp"

namespace qb::engine {

using rt::Instant;

// The outcome words of a play request.
namespace outcome {
inline constexpr const char* kPlayed = "played";
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kPaused = "paused";
inline constexpr const char* kBlocked = "blocked";
inline constexpr const char* kOffline = "offline";
inline constexpr const char* kCooldown = "cooldown";
inline constexpr const char* kDropped = "dropped";
inline constexpr const char* kError = "error";
inline constexpr const char* kStopped = "stopped";
}  // namespace outcome

// Details of an "offline" outcome, keyed so the windows word them in the interface language.
namespace offline_detail {
inline constexpr const char* kNoOverlay = "err.play.noOverlay";
// The caller plays it once a page connects (a tip of the tip service): it is not lost.
inline constexpr const char* kWaiting = "err.play.waitingOverlay";
// Heard on this computer only: the show left out, or (a play the streamer asked for) the sound
// played on the speakers instead of the page.
inline constexpr const char* kLocalOnly = "err.play.localOnly";
}  // namespace offline_detail

// Details of an "error" outcome the audio output failed, keyed so the windows tell each play in the
// streamer's words: it waited for a sound server that did not come back; its device is not
// connected (argument "device"); the audio output did not answer in time.
inline constexpr const char* kSoundServerAway = "err.play.soundServerAway";
inline constexpr const char* kDeviceGone = "err.play.deviceGone";
inline constexpr const char* kAudioNoAnswer = "err.play.audioNoAnswer";

// (card id, lower-cased viewer name)
using UserKey = std::pair<std::string, std::string>;

// What one accepted viewer play wrote into the cooldown maps, so a play that never happens can
// give its cooldowns back.
struct CooldownUndo {
  std::string item_id;
  std::optional<Instant> previous_item;
  std::optional<std::pair<UserKey, std::optional<Instant>>> user;
  std::optional<std::pair<std::string, std::optional<Instant>>> viewer;
  Instant written;
  bool operator==(const CooldownUndo&) const = default;
};

struct QueuedPlay {
  std::string item_id;  // looked up again when the entry leaves the queue
  std::optional<CooldownUndo> undo;
  PlaySource source;
};

// A queued play taken off the queue to start. In queue mode its id is reserved as the current
// play while it is checked, so a request arriving meanwhile queues behind it instead of jumping
// ahead.
struct NextPlay {
  QueuedPlay play;
  std::optional<std::string> reserved;
};

// A tip play waiting for an overlay page.
struct PendingTip {
  std::string item_id;
  PlaySource source;
};

// An overlay page's (or the local device's) answer for one play: "ok", "blocked", "none" or
// "device".
struct PlayAnswer {
  std::string answer;
  bool in_obs = false;
};
using PlayAnswerSender = rt::QueueSender<PlayAnswer>;

// When each running play ends if nobody ends it before, soonest first. One timer is armed for
// the soonest deadline at a time, so a play that ends takes only its entry with it, not a timer
// that would hold its closure until the deadline.
struct EndDeadlines {
  std::set<std::pair<Instant, std::string>> soonest;
  std::map<std::string, Instant> of_play;
  std::optional<Instant> armed;  // the deadline the timer is armed for
  std::uint64_t generation = 0;  // of the armed timer; an older one that fires does nothing

  void add(const std::string& play_id, Instant at);
  void remove(const std::string& play_id);
  void clear();
};

// Everything the engine mutex guards; empty at start, never saved.
struct EngineState {
  std::deque<QueuedPlay> queue;
  std::deque<PlayLogEntry> activity;  // newest first, at most kActivityLimit
  std::uint64_t activity_pushed = 0;  // entries ever pushed
  std::uint64_t activity_told = 0;    // of those, the ones emitted (or fallen out untold)
  std::optional<std::string> current;
  std::optional<std::string> pending_binding;
  std::optional<Instant> last_chat;
  std::map<std::string, Instant> item_cooldowns;
  std::map<UserKey, Instant> user_cooldowns;
  std::map<std::string, Instant> viewer_limits;
  std::map<std::string, PendingTip> pending_tips;
  std::map<std::string, std::string> speech_files;  // play id -> file in the media folder
  std::map<std::string, bool> speech_results;
  std::map<std::string, CooldownUndo> undo_records;
  std::map<std::string, std::string> playing;  // play id -> card id
  // Dropping a sender tells the card's OBS action run that the play is over.
  std::map<std::string, rt::OneshotSender<std::monostate>> end_signals;
  std::map<std::string, PlayAnswerSender> answer_waiters;
  std::set<std::string> entrances_seen;
  EndDeadlines end_deadlines;
};

inline constexpr std::size_t kActivityLimit = 200;

// Puts back what `undo` wrote, touching each entry only while it still holds the play's instant.
void undo_play_cooldowns(const CooldownUndo& undo, EngineState& state);

}  // namespace qb::engine
