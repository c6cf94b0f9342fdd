/*
 * Starts plays, with or without a spoken clip, and turns what came of them into an outcome and a
 * detail. A play with speech is marked as playing first, then the clip is made, and the callback
 * goes on in start_play_with_speech, which checks that the play is still wanted before
 * start_play_now sends it to the outputs. A failed speech still lets the card play, with a note in
 * the detail. The rest works out clip ranges and gains, plays a card on the speakers and gives the
 * overlay's address.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "audio/audio_thread.hpp"

#include "engine/play.hpp"
#include "engine/play_rules.hpp"
#include "engine/route_gain.hpp"
#include "json/keyed_text.hpp"
#include "log/log.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"

namespace qb::engine {

using namespace detail;

// Either part may be empty: "a" with note "b" gives "a; b", and a single part stands without the
// separator.
std::string with_note(std::string detail, const std::string& note) {
  if (note.empty()) return detail;
  return detail.empty() ? note : fmt::format("{}; {}", detail, note);
}

namespace {

// A play the audio output failed is told in the app's words; the log keeps the output's own.
// None for a cause the windows word as it comes.
std::optional<std::string> told_cause(const Error& e) {
  // Looks through the whole error chain, as the telling cause may be wrapped in others; the first
  // part that is recognised decides.
  for (const std::string& part : e.chain()) {
    if (part == audio::kServerWasAway) return json::keyed_text(kSoundServerAway);
    if (part == "audio output did not respond" || part.starts_with("audio output did not answer within"))
      return json::keyed_text(kAudioNoAnswer);
    // The engine's own check against the status' missing devices, or the audio thread's, which
    // finds it gone before the status does.
    for (std::string_view head : {"stream device '", "output device '"}) {
      constexpr std::string_view kTail = "' is not connected";
      // The size test keeps head and tail from overlapping and asks for at least one character of
      // device name between them.
      if (part.size() > head.size() + kTail.size() && part.starts_with(head) && part.ends_with(kTail)) {
        const std::string device = part.substr(head.size(), part.size() - head.size() - kTail.size());
        return json::keyed_text(kDeviceGone, {{"device", device}});
      }
    }
  }
  return std::nullopt;
}

// Each failed play leaves a log line, but a burst of the same card's same failure (a chat
// flooding a card while its device is gone) one line per few seconds.
void log_failed_play(const Item& card, const Error& e) {
  // Shared by all plays, hence the mutex. Only the latest text is remembered, so two failures that
  // take turns are both logged each time.
  static std::mutex mu;
  static std::string last;
  static std::chrono::steady_clock::time_point last_at;
  const std::string text = fmt::format("play of {} failed: {}", card.name, e.display());
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard g(mu);
    // A skipped line leaves `last_at` alone, so a lasting burst is still logged now and then:
    // failures at 0, 2, 4 and 6 seconds write at 0 and 6.
    if (text == last && now - last_at < std::chrono::seconds(5)) return;
    last = text;
    last_at = now;
  }
  log::warn("engine", "{}", text);
}

}  // namespace

// A failure is cleaned up here: the cooldowns are given back, the play is finished and the queue
// moves on, so the caller only has to report the outcome. On success the detail is the text the
// outputs returned.
StartOutcome start_play_now(Engine& e, const Item& card, const PlaySource& source, const Settings& settings,
                            std::string play_id, bool local_only, std::optional<SpeechClip> speech,
                            const AfterPlay& after) {
  auto r = play_item_on_outputs(e, card, source, settings, play_id, speech, after);
  if (!r) {
    e.give_back_cooldowns(play_id);
    finish_play_and_advance(e, play_id);
    log_failed_play(card, r.error());
    if (auto told = told_cause(r.error())) return {outcome::kError, std::move(*told)};
    return {outcome::kError, r.error().display()};
  }
  // The sound did start, but only on this computer, so the outcome is "offline" with the reason
  // put before any other detail.
  if (local_only) return {outcome::kOffline, with_note(offline_detail::kLocalOnly, *r)};
  return {outcome::kPlayed, std::move(*r)};
}

// Card, source and settings are taken by value and copied into the callback, which may run after
// this function has returned.
void start_play_after_speech(Engine& e, Item card, PlaySource source, Settings settings, std::string play_id,
                             bool local_only, std::string text) {
  // Must come before the synthesis: start_play_with_speech drops a play that is no longer marked,
  // which is how a stop in the meantime is noticed.
  e.mark_playing(play_id, card.id);
  auto synth = e.ports().speech;
  // A weak pointer, so a synthesis still running does not keep the engine alive. The media folder
  // is copied beside it because the store is reached through the engine.
  std::weak_ptr<Engine> weak = e.weak_from_this();
  auto media_dir = e.store().media_dir();
  auto done = [weak, card, source, settings, play_id, local_only, media_dir](Result<SpeechClip> clip) {
    if (auto engine = weak.lock()) {
      start_play_with_speech(*engine, card, source, settings, play_id, local_only, std::move(clip));
    } else if (clip) {
      // Shutting down: nobody will play or delete the file.
      std::error_code ec;
      std::filesystem::remove(media_dir / clip->file, ec);
    }
  };
  if (!synth) {
    // Without a speech port the same callback gets an error, so the card plays without its speech
    // and the log says why.
    done(fail("speech is not available"));
    return;
  }
  SpeechRequest request{std::move(text), card.tts ? card.tts->voice : std::string(), settings.tts.voice,
                        settings.language, e.store().media_dir()};
  synth(std::move(request), std::move(done));
}

void start_play_with_speech(Engine& e, const Item& card, const PlaySource& source, const Settings& settings,
                            const std::string& play_id, bool local_only, Result<SpeechClip> speech) {
  if (!e.is_playing(play_id)) {
    // Stopped or ended while the speech was made: nothing plays, nothing is logged.
    if (speech) {
      // The clip was made for this play alone and has no further use. A failed removal is ignored
      // through `ec`.
      if (auto path = e.store().media_file(speech->file)) {
        std::error_code ec;
        std::filesystem::remove(*path, ec);
      }
    }
    return;
  }
  std::string note;
  std::optional<SpeechClip> clip;
  // After this either `clip` is set or `note` is filled, not both.
  if (speech) clip = std::move(*speech);
  else note = "tts: " + speech.error().display();

  auto started = start_play_now(e, card, source, settings, play_id, local_only, clip);
  // Counts as spoken only if there was a clip and the outcome is "played"; a local-only play,
  // being "offline", records false.
  if (std::holds_alternative<TruneSource>(source))
    e.set_speech_result(play_id, clip.has_value() && started.outcome == outcome::kPlayed);
  std::string detail = started.detail;
  detail = with_note(std::move(detail), note);
  publish_engine_status(e);
  log_entry(e, &card, source, started.outcome, std::move(detail));
}

std::optional<bool> engine_take_play_answer(Engine& e, const std::string& play_id) {
  return e.take_speech_result(play_id);
}

namespace {
// The sum is made in 64 bits, where two 32-bit values cannot overflow, and then held to the
// largest 32-bit value instead of wrapping to a small one.
std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
  std::uint64_t s = std::uint64_t{a} + b;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(s);
}
}  // namespace

// Gives up to two clips, the card's sound first and then the speech, each with its own range and
// gain; a card with neither gives an empty list.
std::vector<RouteClip> play_gain(const Item& card, float master_volume, std::uint32_t cap_ms,
                                 const std::optional<SpeechWindow>& speech, float route_factor) {
  std::vector<RouteClip> clips;
  if (card.sound) {
    const auto& s = *card.sound;
    // The cap counts from the start point: start 2000 and cap 10000 end at 12000, unless the
    // card's own end, say 5000, comes sooner.
    std::uint32_t end = add_sat(s.start_ms, cap_ms);
    if (s.end_ms && *s.end_ms < end) end = *s.end_ms;
    clips.push_back({s.file, s.start_ms, end, card_gain(s, master_volume, route_factor)});
  }
  if (speech) {
    clips.push_back({speech->file, 0, speech->end_ms, speech_gain(speech->volume, master_volume, route_factor)});
  }
  return clips;
}

Status play_on_speakers(Engine& e, const Item& card) {
  if (!card.sound) return fail("item has no sound");
  auto settings = store::store_get_settings(e.store());
  const auto& sound = *card.sound;
  const auto monitor = monitor_route(settings, status::status_snapshot(e.status()));
  const float gain = card_gain(sound, settings.master_volume, monitor.factor);
  // A limit of 0 seconds is taken as 1. The product is 64-bit, so a large setting does not wrap
  // before it is held to 32 bits below.
  std::uint64_t clip_ms = std::uint64_t{std::max<std::uint32_t>(settings.max_clip_secs, 1)} * 1000;
  auto cap = static_cast<std::uint32_t>(std::min<std::uint64_t>(sound.start_ms + clip_ms, UINT32_MAX));
  // With start 3000 and a limit of 10 seconds the cap is 13000: an end at 8000 stays, one at 20000
  // or none becomes 13000.
  std::uint32_t end = sound.end_ms && *sound.end_ms <= cap ? *sound.end_ms : cap;
  // A draft card comes from the page: only a bare name inside the media folder is played.
  auto file = e.store().media_file(sound.file);
  if (!file) return fail(fmt::format("audio file not found: {}", sound.file));
  auto audio = e.audio();
  if (!audio) return fail("audio thread is not running");
  return audio->play(DevicePlay{std::move(*file), monitor.device, gain, sound.start_ms, end, std::nullopt, [] {}});
}

std::string overlay_base_url(Engine& e, const Settings& settings) {
  auto status = e.status().shared();
  // The address the server reported wins; the configured port serves only while none is known.
  if (!status->server_base.empty()) return status->server_base;
  return fmt::format("http://127.0.0.1:{}", settings.overlay_port);
}

}  // namespace qb::engine
