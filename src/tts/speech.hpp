#pragma once
// Speaking a text into a temporary "tts-<uuid>.wav" file in the media folder, the engine's speech
// port built on it, the removal of speech files left by earlier runs, and the speech preview.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "error/error.hpp"
#include "tts/runner.hpp"
#include "tts/voices.hpp"

namespace qb::rt {
class Runtime;
}

namespace qb::tts {

inline constexpr std::string_view kTtsFilePrefix = "tts-";

// Speaks QUIBBET_TTS_TEXT into QUIBBET_TTS_OUT (22050 Hz, 16-bit, mono WAV) with the voice
// QUIBBET_TTS_VOICE; an unknown voice notes "voice unavailable, using the default: …" on standard
// error and speaks with the default voice. The text follows "--", so it is never read as an option.
extern const std::string_view kSpeakScript;

struct SpeechFile {
  std::string file;  // bare name in the media folder
  std::uint32_t duration_ms = 0;
};

// What a synthesis runs with; tests put stand-in programs and short limits here.
struct Speaker {
  SpeechCommand command = speech_command();
  std::chrono::milliseconds limit = kScriptLimit;
  std::shared_ptr<DefaultVoiceCache> voices;  // none: the process-wide cache
};

// The process-wide default-voice list.
std::shared_ptr<DefaultVoiceCache> process_voice_cache();

// The trimmed voice, else the default voice for `language` (or the engine's own default when none
// fits or the voices cannot be listed). Blocks: run it on the blocking pool. A failed synthesis
// leaves no file behind.
Result<SpeechFile> synthesize_speech(std::string_view text, std::string_view voice, std::string_view language,
                                     const std::filesystem::path& media_dir, const Speaker& speaker = {});

// Whether `name` has the form of a speech file: "tts-", a lower-case hyphenated UUID, ".wav".
bool is_speech_file_name(std::string_view name);

// Deletes the speech files an earlier run left in the media folder: the entries of exactly the
// speech-file form that no card uses (`in_use`: the media names of the library). A missing
// folder is silent; other failures are logged and skipped.
void cleanup_tts_files(const std::filesystem::path& media_dir, const std::set<std::string, std::less<>>& in_use);

// The engine's speech port: each request runs on the blocking pool; a success records the usage
// event "tts.used" through `record` (may be empty).
using UsageRecorder = std::function<void(std::string_view event, std::string properties)>;
engine::SpeechSynth speech_port(rt::Runtime& runtime, UsageRecorder record, Speaker speaker = {});

// Hands a speech file to the monitor device at masterVolume × monitorVolume; the file is deleted
// when it has played, or at once when the playback cannot start.
Result<void> play_preview_file(engine::Engine& engine, const std::string& file);

// The preview command's body: the message cut to the length limit, put into the template,
// cleaned, spoken and played on the monitor device. Fails with "err.ttsNothingToSay" when
// nothing is left to say. Blocks.
Result<void> preview_tts(engine::Engine& engine, std::string_view template_text, std::string_view message,
                         std::string_view voice, const Speaker& speaker = {});

}  // namespace qb::tts
