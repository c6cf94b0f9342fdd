#pragma once
// The engine's audio port on the real audio thread "trune-audio".

#include <chrono>
#include <memory>

#include "audio/audio_thread.hpp"
#include "engine/engine.hpp"

namespace qb::engine {

// How long a caller waits for the audio thread's answer, claimed or not. The window's event loop
// runs some plays on its own thread, so a stalled sound server must not freeze it.
inline constexpr std::chrono::seconds kAudioAnswerLimit{4};

// `reply_limit`: how long a play waits for the thread to take it up (it gives the play up then);
// above the thread's own wait for a sound server that is away.
std::shared_ptr<AudioThread> wrap_audio_thread(audio::AudioSender sender,
                                               std::chrono::milliseconds answer_limit = kAudioAnswerLimit,
                                               std::chrono::milliseconds reply_limit = std::chrono::seconds(2));
// Starts the audio thread on first use, as the engine's once-cell asks.
AudioSpawner system_audio_spawner(audio::AudioThreadOptions options = {});

}  // namespace qb::engine
