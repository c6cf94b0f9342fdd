#pragma once
// Hearing something without playing a card to the stream: the test tone of the audio settings
// on one output route, and the trimmed preview of a card's sound on the monitor output. Neither
// is a play: no rule, queue, cooldown, activity entry or status change is involved.

#include <chrono>
#include <optional>
#include <string_view>

#include "engine/engine.hpp"
#include "error/error.hpp"

namespace qb::commands {

// The output a playback goes to.
enum class AudioRoute { Stream, Monitor, Voice };
// "stream", "monitor" or "voice"; none for any other word.
std::optional<AudioRoute> audio_route_from_word(std::string_view word);

inline constexpr std::string_view kTestToneLabel = "Test tone";

// Plays the test tone on the route. True only when an overlay page inside OBS reported it; false
// for every other success. Failures: the keyed messages "err.audioTest.voiceOff",
// "err.audioTest.noVoiceDevice", "err.audioTest.noStreamDevice" and
// "err.audioTest.deviceGone{"device":…}", "no overlay connected", the audio thread's failures, or
// the overlay's reason words ("audio_blocked", "no_audio", "no_overlay_answer").
Result<bool> test_audio(engine::Engine& engine, AudioRoute route,
                        std::chrono::milliseconds answer_limit = std::chrono::seconds(5));

// The card's sound on the monitor output, trimmed as a real play would be; plays while paused and
// beside other plays. Fails with "item has no sound" or the audio thread's failure.
Status preview_sound(engine::Engine& engine, const Item& card);

}  // namespace qb::commands
