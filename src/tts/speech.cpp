/*
 * Turns text into a WAV file in the media folder by running a shell script in a child process, and
 * plays such files as previews. The engine's port and the preview each settle a voice and call
 * synthesize_speech, which picks a default when that voice is blank and probes the finished file
 * for its duration. A failure up to that point deletes the file; after it, whoever received the
 * bare name must see to the removal. The cleanup finds leftovers by the form of their names alone,
 * so naming and checking have to stay in step.
 */
#include "tts/speech.hpp"

#include <algorithm>

#include "audio/probe.hpp"
#include "engine/route_gain.hpp"
#include "engine/speech_clean.hpp"
#include "engine/speech_text.hpp"
#include "ids/ids.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "text/text.hpp"

namespace qb::tts {

namespace fs = std::filesystem;

// The shell reads this script from its own standard input, so each espeak-ng call takes its input
// from /dev/null; otherwise it could swallow the remaining lines. The second call sends its
// standard output to standard error, where run_limited_script picks up the failure text.
const std::string_view kSpeakScript =
    "if [ -n \"$QUIBBET_TTS_VOICE\" ]; then\n"
    "  if err=$(espeak-ng -v \"$QUIBBET_TTS_VOICE\" -w \"$QUIBBET_TTS_OUT\" -- \"$QUIBBET_TTS_TEXT\" 2>&1 </dev/null); "
    "then exit 0; fi\n"
    "  printf 'voice unavailable, using the default: %s\\n' \"$err\" >&2\n"
    "fi\n"
    "espeak-ng -w \"$QUIBBET_TTS_OUT\" -- \"$QUIBBET_TTS_TEXT\" </dev/null >&2 || exit 1\n"
    "exit 0\n";

// The function-local static is built on the first call, and C++ makes that safe when several
// threads arrive together.
std::shared_ptr<DefaultVoiceCache> process_voice_cache() {
  static auto cache = std::make_shared<DefaultVoiceCache>();
  return cache;
}

namespace {

// The error_code overload does not throw, and a file that was never created is no error.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

Result<SpeechFile> synthesize_speech(std::string_view text, std::string_view voice, std::string_view language,
                                     const fs::path& media_dir, const Speaker& speaker) {
  std::string chosen = text::trim(voice);
  if (chosen.empty()) {
    // The listing runs before the speech script starts, so its time does not count against
    // speaker.limit.
    auto cache = speaker.voices ? speaker.voices : process_voice_cache();
    // A failed listing is only logged: the voice stays empty, the script's -n test fails and
    // espeak-ng speaks with its own default.
    if (auto voices = cache->get()) chosen = find_voice(*voices, language).value_or("");
    else log::warn("tts", "tts: listing default speech voices: {}", voices.error().display());
  }
  std::string name = std::string(kTtsFilePrefix) + ids::uuid_v4() + ".wav";
  fs::path path = media_dir / name;
  // Works on a copy, because the caller's Speaker is const and serves further requests; the
  // variables belong to this run alone.
  SpeechCommand command = speaker.command;
  command.env.emplace_back("QUIBBET_TTS_TEXT", std::string(text));
  command.env.emplace_back("QUIBBET_TTS_VOICE", chosen);
  command.env.emplace_back("QUIBBET_TTS_OUT", path.string());
  auto ran = run_limited_script(command, kSpeakScript, kSpeechUse, speaker.limit);
  if (!ran) {
    // A run that failed or was stopped at the limit may have left a partly written file.
    remove_quietly(path);
    return fail(std::move(ran.error()));
  }
  // A zero exit code is not enough: the file must also be readable as audio, and the probe
  // supplies the duration.
  auto probe = audio::probe_audio_file(path);
  if (!probe) {
    remove_quietly(path);
    return fail(std::move(probe.error()));
  }
  return SpeechFile{std::move(name), probe->duration_ms};
}

bool is_speech_file_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".wav";
  // The only accepted length is 4 + 36 + 4 = 44, which also keeps the substr below within the
  // name.
  if (name.size() != kTtsFilePrefix.size() + 36 + kSuffix.size()) return false;
  if (!name.starts_with(kTtsFilePrefix) || !name.ends_with(kSuffix)) return false;
  auto uuid = name.substr(kTtsFilePrefix.size(), 36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    char c = uuid[i];
    // The groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void cleanup_tts_files(const fs::path& media_dir, const std::set<std::string, std::less<>>& in_use) {
  std::error_code ec;
  fs::directory_iterator it(media_dir, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory)
      log::warn("tts", "tts cleanup: reading {}: {}", media_dir.string(), ec.message());
    return;
  }
  // increment(ec) reports a failed directory read through ec, where ++ would throw.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    auto name = entry.filename().string();
    // Imported media are named by a slug of their title and may well begin with "tts-".
    if (!is_speech_file_name(name) || in_use.contains(name)) continue;
    std::error_code rm;
    // An entry that is already gone returns false with rm clear, so it is not logged.
    if (!fs::remove(entry, rm) && rm) log::warn("tts", "tts cleanup: removing {}: {}", entry.string(), rm.message());
  }
}

engine::SpeechSynth speech_port(rt::Runtime& runtime, UsageRecorder record, Speaker speaker) {
  // The returned function keeps a reference to the runtime, which must therefore outlive it.
  return [&runtime, record = std::move(record), speaker = std::move(speaker)](
             engine::SpeechRequest request, std::function<void(Result<engine::SpeechClip>)> done) {
    // record and speaker are copied into each job, not moved, since the port can be called again
    // while earlier jobs still run. done is called from the job, on the blocking pool.
    runtime.spawn_blocking([request = std::move(request), done = std::move(done), record, speaker] {
      std::string voice = text::trim(request.voice);
      if (voice.empty()) voice = text::trim(request.settings_voice);
      auto spoken = synthesize_speech(request.text, voice, request.language, request.media_dir, speaker);
      if (!spoken) return done(fail(std::move(spoken.error())));
      if (record) record("tts.used", R"({"os":"linux"})");
      done(engine::SpeechClip{std::move(spoken->file), spoken->duration_ms});
    });
  };
}

Result<void> play_preview_file(engine::Engine& engine, const std::string& file) {
  Settings settings = store::store_get_settings(engine.store());
  fs::path path = engine.store().media_dir() / file;
  engine::DevicePlay play;
  play.file = path;
  const auto monitor = engine::monitor_route(settings, status::status_snapshot(engine.status()));
  play.device = monitor.device;
  play.gain = engine::speech_gain(1.0f, settings.master_volume, monitor.factor);
  // Captures its own copy of the path, as the callback can run after this function has returned.
  play.on_end = [path] { remove_quietly(path); };
  auto audio = engine.audio();
  // A missing audio output becomes an ordinary start failure, so it takes the same path that
  // deletes the file.
  auto started = audio ? audio->play(std::move(play)) : Result<void>(fail("the audio output is not available"));
  if (!started) {
    remove_quietly(path);
    return started;
  }
  return {};
}

Result<void> preview_tts(engine::Engine& engine, std::string_view template_text, std::string_view message,
                         std::string_view voice, const Speaker& speaker) {
  Settings settings = store::store_get_settings(engine.store());
  // Only the message is cut; the template's own words do not count towards the limit.
  std::string cut = engine::truncate_text(message, engine::speech_char_limit(settings));
  std::string filled;
  // One pass from left to right that never searches inserted text, so a message containing
  // "{message}" stays as typed. With "{message}!" and "hi", the first round adds "hi" and moves i
  // to 9, and the second adds "!" and stops.
  for (std::size_t i = 0;;) {
    auto at = template_text.find("{message}", i);
    filled.append(template_text.substr(i, at == std::string_view::npos ? at : at - i));
    if (at == std::string_view::npos) break;
    filled += cut;
    i = at + std::string_view("{message}").size();
  }
  std::string clean = engine::sanitize_speech_text(filled, settings.tts.blocked_words);
  if (clean.empty()) return fail("err.ttsNothingToSay");
  std::string chosen = text::trim(voice);
  if (chosen.empty()) chosen = text::trim(settings.tts.voice);
  auto spoken = synthesize_speech(clean, chosen, settings.language, engine.store().media_dir(), speaker);
  if (!spoken) return fail(std::move(spoken.error()));
  // From here play_preview_file is responsible for deleting the file.
  return play_preview_file(engine, spoken->file);
}

}  // namespace qb::tts
