#pragma once
// The play operations: the rule chain every trigger ends in, the start of a play, its end with
// the queue advance, the stops, tip firing, the OBS run and end timer, and the test play.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace qb::engine {

struct PlayRequest {
  Item card;
  PlaySource source;
  // The viewer is exempt: waives the viewer limit and the per-user cooldown of a twitch source.
  bool exempt = false;
  // An earlier card of the same chat message already started or queued: waives the viewer limit.
  bool same_message = false;
  std::optional<PlayAnswerSender> waiter;
  // Without an overlay page the caller asks again later: the refusal says the play waits.
  bool retried_until_overlay = false;
};

struct PlayResult {
  std::string outcome;
  std::string detail;
  std::optional<std::string> play_id;  // only when the request started a play
};

// Where a play puts what it does once its overlay message went out: the activity log entry, the
// status, the usage signals and the secondary device routes (which may wait on the audio thread).
// Each call gets one piece of work to run soon, in call order, on a thread that may block. An
// empty runner: the play does it all before it returns.
using AfterPlay = std::function<void(std::function<void()>)>;
// Hands `work` to `after`, keeping the engine alive until it ran; runs it now without a runner.
void run_after(Engine& engine, const AfterPlay& after, std::function<void(Engine&)> work);

// Applies the play rules and refuses, queues or starts the play; never fails.
PlayResult request_play(Engine& engine, PlayRequest request, const AfterPlay& after = {});
// "unknown item {}" when no card has the id (nothing logged); otherwise the outcome word.
Result<std::string> play_item_by_id(Engine& engine, std::string_view id, PlaySource source, bool exempt);
// A play of `card` as found, done on the caller's thread, for callers that must not wait (a
// network thread): the play only takes the engine and store locks there and hands the rest to
// `after`; `card` is moved into it. Answers nullopt, having done nothing, when this play could
// wait on the audio thread or on speech (the stream routed to a device, interrupt mode, a spoken
// text, a sound off stream, heard on the speakers); the caller then plays it where waiting is
// allowed.
std::optional<std::string> try_play_card_now(Engine& engine, Item& card, PlaySource source, const AfterPlay& after);
// The window's play buttons: the outcome word, "offline" for a played card that needs a missing
// overlay page, or "{word}:{detail}".
std::string engine_play_manual(Engine& engine, Item card);
void engine_set_paused(Engine& engine, bool paused);
bool engine_is_playing(Engine& engine, const std::string& play_id);
// A fresh play id: a random version-4 UUID, hyphenated lower case.
std::string new_play_id();
// `text` unchanged unless it holds nothing but white space; then `fallback`.
std::string non_empty_or(std::string_view text, std::string_view fallback);

// ---- start (the engine lock is never held by callers)

struct StartOutcome {
  std::string outcome;  // "played", "offline" or "error"
  std::string detail;
};
// `detail`, then "; " and `note` when there is one.
std::string with_note(std::string detail, const std::string& note);
StartOutcome start_play_now(Engine& engine, const Item& card, const PlaySource& source, const Settings& settings,
                            std::string play_id, bool local_only, std::optional<SpeechClip> speech,
                            const AfterPlay& after = {});
void start_play_after_speech(Engine& engine, Item card, PlaySource source, Settings settings, std::string play_id,
                             bool local_only, std::string text);
void start_play_with_speech(Engine& engine, const Item& card, const PlaySource& source, const Settings& settings,
                            const std::string& play_id, bool local_only, Result<SpeechClip> speech);
// Whether a tip-service play started with its speech; taken once.
std::optional<bool> engine_take_play_answer(Engine& engine, const std::string& play_id);

// One clip of an output route: played in sequence, the sound first, then the speech.
struct RouteClip {
  std::string file;
  std::uint32_t start_ms = 0;
  std::optional<std::uint32_t> end_ms;
  float gain = 1.0f;
  bool operator==(const RouteClip&) const = default;
};
struct SpeechWindow {
  std::string file;
  float volume = 1.0f;  // the card's speech volume
  std::uint32_t end_ms = 0;
};
std::vector<RouteClip> play_gain(const Item& card, float master_volume, std::uint32_t cap_ms,
                                 const std::optional<SpeechWindow>& speech, float route_factor);
std::string overlay_base_url(Engine& engine, const Settings& settings);

// The output step: registers the play and starts it on every output. Answers the detail of the
// play that went ahead: empty, or the keyed note of media files that are gone (the card played
// without them); fails, among others, when nothing of the card is left to play.
// Has the audio thread open the named devices' streams before any play needs them, starting the
// thread; for no names it starts no thread, and a running one closes its idle streams.
void engine_prepare_outputs(Engine& engine, std::vector<std::string> devices);

Result<std::string> play_item_on_outputs(Engine& engine, const Item& card, const PlaySource& source,
                                         const Settings& settings, const std::string& play_id,
                                         const std::optional<SpeechClip>& speech, const AfterPlay& after = {});
// The card's sound on the monitor output (the default output when none is chosen), trimmed as a
// play would be: the editor's preview, and a hotkey's card that cannot play on stream, heard on
// the speakers as a click's is. Fails with "item has no sound" or the audio thread's failure.
Status play_on_speakers(Engine& engine, const Item& card);
// Sends an overlay page's answer to the waiter registered under the play id.
void answer_play_waiter(Engine& engine, const std::string& play_id, std::string answer, bool in_obs);

// ---- end and stops

// How the status that follows an end is published: at once on the caller's thread, or soon
// from the engine's timer with the other ends of the same window frame (an overlay page's
// "ended" read on a network thread, which then copies no status and wakes no other thread).
enum class EndStatus { Now, Soon };
void engine_play_ended(Engine& engine, const std::string& play_id, EndStatus status = EndStatus::Now);
void finish_play_and_advance(Engine& engine, const std::string& play_id, EndStatus status = EndStatus::Now);
void engine_stop_all(Engine& engine);
void engine_stop_live_plays(Engine& engine, const std::optional<std::string>& play_id);
void engine_forget_items(Engine& engine, const std::vector<std::string>& item_ids);

// ---- tips waiting for an overlay page

inline constexpr std::chrono::seconds kTipCheckEvery{3};
inline constexpr std::uint64_t kTipWaitLimitSecs = 600;
// Parks a tip play until an overlay page connects (at most 600 s) and starts its firing task.
void park_tip(Engine& engine, std::string item_id, PlaySource source);
void fire_tip_play(std::shared_ptr<Engine> engine, std::string key);

// ---- OBS actions and the end timer

// A failed run is also an activity entry of the card's play.
void run_obs_action_queue(Engine& engine, ObsRun run, const Item& card, const PlaySource& source);
void end_play_after_hold(Engine& engine, const std::string& play_id, rt::Duration delay);

// ---- test play

// Heard (in OBS or not) or the reason word "audio_blocked", "no_audio", "no_overlay_answer".
struct OverlayAnswer {
  bool heard = false;
  bool in_obs = false;
  std::string reason;
};
OverlayAnswer await_overlay_play_answer(rt::QueueReceiver<PlayAnswer>& answers, std::chrono::milliseconds limit);
// Plays the card as a manual play and answers whether an overlay page inside OBS heard it.
Result<bool> test_play_item(Engine& engine, std::string_view id,
                            std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace qb::engine
