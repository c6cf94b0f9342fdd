#include "tts/speech.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>

#include "engine/engine_fixture.hpp"
#include "engine/fakes.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "store/data/store.hpp"
#include "tts/standin.hpp"

namespace qb::tts {
namespace {

namespace fs = std::filesystem;
using qb::testing::TempDir;
using testing::kRecordingSpeaker;
using testing::standin_command;

struct WavFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0, bits = 0;
};

// Finds the "fmt " tag and reads at fixed distances from it: four bytes of tag, four of size and
// two of format code put the channels at +10, then the rate at +12 and the bits at +22. Data under
// 44 bytes or without the RIFF and WAVE marks gives zeros, which match no expected format. The
// fields are copied as they lie, which suits a little-endian machine.
WavFormat wav_format(const fs::path& p) {
  std::string bytes = qb::testing::read_file(p);
  WavFormat f;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return f;
  auto fmt = bytes.find("fmt ");
  if (fmt == std::string::npos) return f;
  std::memcpy(&f.channels, bytes.data() + fmt + 10, 2);
  std::memcpy(&f.rate, bytes.data() + fmt + 12, 4);
  std::memcpy(&f.bits, bytes.data() + fmt + 22, 2);
  return f;
}

// Sorted because directory iteration has no set order. Comparing the full list makes a stray or
// leftover file show up as a mismatch.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A voice list that needs no speech engine, counting its listings.
std::shared_ptr<DefaultVoiceCache> fixed_voices(std::vector<VoiceEntry> voices, int* listings = nullptr) {
  // The lambda owns a copy of the voices but holds just a pointer to the counter, so the counter
  // must outlive any listing made through the cache.
  return std::make_shared<DefaultVoiceCache>([voices, listings]() -> Result<std::vector<VoiceEntry>> {
    if (listings) ++*listings;
    return voices;
  });
}

TEST(SynthesizeSpeech, SpeaksHostileTextAsTextIntoOneWavFile) {
  TempDir media("qb-tts-media"), elsewhere("qb-tts-elsewhere");
  // Has the shape of espeak-ng's own -w option. If the text were taken as an option, evil.wav
  // would appear in the second folder.
  std::string evil = "-w" + (elsewhere / "evil.wav").string();
  const char* texts[] = {"say \"hi\"; it's $HOME\nand `id` too", "-wout.wav", evil.c_str()};
  for (const char* text : texts) {
    auto spoken = synthesize_speech(text, "English (America)", "en", media.path());
    ASSERT_TRUE(spoken) << spoken.error().display();
    // 36 characters is the length of a UUID written with hyphens: 32 hex digits and 4 hyphens.
    EXPECT_TRUE(std::regex_match(spoken->file, std::regex("tts-[0-9a-f-]{36}\\.wav"))) << spoken->file;
    EXPECT_TRUE(is_speech_file_name(spoken->file)) << "the start-up cleanup would keep it";
    EXPECT_GT(spoken->duration_ms, 0u);
    auto f = wav_format(media / spoken->file);
    EXPECT_EQ(f.rate, 22050u);
    EXPECT_EQ(f.channels, 1u);
    EXPECT_EQ(f.bits, 16u);
    EXPECT_EQ(names_in(media.path()), std::vector<std::string>{spoken->file});
    // Removed so that the next round's listing can again be compared with a single name.
    fs::remove(media / spoken->file);
  }
  EXPECT_TRUE(names_in(elsewhere.path()).empty());
  // The text "-wout.wav" taken as an option would write relative to the working directory, so the
  // test must not start where an out.wav already lies.
  EXPECT_FALSE(fs::exists("out.wav"));
}

TEST(SynthesizeSpeech, UnknownVoiceFallsBackAndBlankVoiceTakesTheLanguagesDefault) {
  TempDir media("qb-tts-media");
  auto fallback = synthesize_speech("hello", "No Such Voice", "en", media.path());
  ASSERT_TRUE(fallback) << fallback.error().display();

  // The chosen default reaches the script; a stand-in shows which voice it was given.
  TempDir bin("qb-tts-bin");
  Speaker speaker;
  // The second line of the script writes a real WAV because the result is probed for its duration.
  // Without a readable file the call would fail before the recorded voice could be checked.
  speaker.command = standin_command(bin.path(),
                                    "printf '%s' \"$QUIBBET_TTS_VOICE\" > \"$QUIBBET_TTS_OUT.voice\"\n"
                                    "espeak-ng -w \"$QUIBBET_TTS_OUT\" -- hi\n");
  int listings = 0;
  // There is no French voice here, so the "fr" case has nothing to find.
  speaker.voices = fixed_voices({{"Deutsch", "de-DE"}, {"Yank", "en-US"}}, &listings);
  struct Case {
    const char* voice;
    const char* language;
    const char* used;
  };
  // A voice of blanks counts as none, and "en-us" finds Yank although the list spells it "en-US".
  // With no match for "fr" the script gets an empty voice and the call still succeeds. " Mine " is
  // trimmed and used although it is not listed and a German default exists.
  for (auto [voice, language, used] : {Case{"  ", "en-us", "Yank"}, Case{"", "fr", ""}, Case{" Mine ", "de", "Mine"}}) {
    auto spoken = synthesize_speech("hi", voice, language, media.path(), speaker);
    ASSERT_TRUE(spoken) << spoken.error().display();
    EXPECT_EQ(qb::testing::read_file(media / (spoken->file + ".voice")), used) << language;
  }
  // Two of the cases needed a default voice, yet the shared cache listed the voices once.
  EXPECT_EQ(listings, 1);
}

TEST(SynthesizeSpeech, FailuresLeaveNoSpeechFile) {
  TempDir media("qb-tts-media"), bin("qb-tts-bin");
  struct Case {
    const char* body;
    std::chrono::milliseconds limit;
    const char* error;
  };
  // Both scripts leave half a file behind, one by failing and one by running past its limit. The
  // time-out text is fixed: it says 20 seconds although this run is given 300 ms. With exec the
  // sleep takes over the script's process instead of becoming its child.
  const Case cases[] = {
      {"printf half > \"$QUIBBET_TTS_OUT\"; echo boom >&2; exit 1\n", kScriptLimit, "speech synthesis failed: boom"},
      {"printf half > \"$QUIBBET_TTS_OUT\"; exec sleep 60\n", std::chrono::milliseconds(300),
       "text-to-speech took longer than 20 seconds"},
  };
  for (const auto& c : cases) {
    Speaker speaker;
    speaker.command = standin_command(bin.path(), c.body);
    speaker.limit = c.limit;
    auto spoken = synthesize_speech("hi", "Some Voice", "en", media.path(), speaker);
    ASSERT_FALSE(spoken);
    EXPECT_EQ(spoken.error().display(), c.error);
    EXPECT_TRUE(names_in(media.path()).empty());
  }
  // A file the probe cannot read is a failure too.
  Speaker garbage;
  // This script ends with success, so the failure can come from nothing but reading the file
  // afterwards.
  garbage.command = standin_command(bin.path(), "printf 'not a wav' > \"$QUIBBET_TTS_OUT\"\n");
  EXPECT_FALSE(synthesize_speech("hi", "V", "en", media.path(), garbage));
  EXPECT_TRUE(names_in(media.path()).empty());
}

TEST(CleanupTtsFiles, DeletesOnlyUnusedNamesOfTheSpeechFileForm) {
  TempDir media("qb-tts-media");
  // The generated form: groups of 8, 4, 4, 4 and 12 lower-case hex digits between "tts-" and
  // ".wav".
  const std::string speech = "tts-0b0d6f2e-1c3a-4d5e-8f90-a1b2c3d4e5f6.wav";
  const std::string used = "tts-11111111-2222-4333-8444-555555555555.wav";
  // Imported media named by their slug, near misses of the form, and a speech file a card uses.
  const std::vector<std::string> kept = {"tts-ac45ffa4.wav",
                                         "tts-intro-12345678.wav",
                                         "tts-fail-87654321.mp3",
                                         "tts-a.txt",
                                         "card.wav",
                                         "TTS-0B0D6F2E-1C3A-4D5E-8F90-A1B2C3D4E5F6.wav",
                                         "tts-0b0d6f2e-1c3a-4d5e-8f90-a1b2c3d4e5f6.wav.txt",
                                         "tts-0b0d6f2e1c3a-4d5e-8f90-a1b2c3d4e5f6-.wav",
                                         "x-" + speech,
                                         used};
  for (const auto& name : kept) qb::testing::write_file(media / name, "x");
  qb::testing::write_file(media / speech, "x");
  log::Capture logs;
  // The used name has the full speech form and survives just because it is passed in as in use.
  cleanup_tts_files(media.path(), {used});
  auto want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(media.path()), want);
  // A folder that does not exist is no error and must not be logged; the capture spans both calls.
  cleanup_tts_files(media / "missing", {});
  EXPECT_TRUE(logs.records().empty());
}

// An engine whose audio output is a fake that the test keeps a handle on. The port's lambda holds
// its own shared pointer, so the fake lives as long as either side needs it.
struct PreviewWorld {
  std::shared_ptr<engine::testing::FakeAudio> audio = std::make_shared<engine::testing::FakeAudio>();
  std::unique_ptr<engine::testing::EngineWorld> w;
  PreviewWorld() {
    engine::EnginePorts ports;
    ports.spawn_audio = [a = audio] { return a; };
    w = std::make_unique<engine::testing::EngineWorld>(std::move(ports));
    Settings s = store::store_get_settings(*w->store);
    s.master_volume = 0.5f;
    // The monitor is off, yet the playback test expects its device and volume to be used: a
    // preview does not depend on this switch.
    s.audio.monitor = false;
    s.audio.monitor_volume = 0.5f;
    s.audio.monitor_device = "Headphones";
    s.tts.blocked_words = {"darn"};
    // EXPECT_ rather than ASSERT_, because a fatal assertion returns from the function in a way a
    // constructor does not allow.
    EXPECT_TRUE(store::store_update_settings(*w->store, s));
  }
  fs::path media() const { return w->store->media_dir(); }
};

TEST(PreviewTts, NothingToSay) {
  PreviewWorld p;
  // Nothing is left to speak when the message is empty, when it consists of blocked words in
  // whatever letter case, or when the template itself yields no words. In the last case the
  // message "hi" does not help, as the template has no place for it.
  for (auto [tpl, msg] : {std::pair{"{message}", ""}, std::pair{"{message}", "darn DARN"}, std::pair{"[[x]]", "hi"}}) {
    auto r = preview_tts(*p.w->engine, tpl, msg, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "err.ttsNothingToSay");
  }
  EXPECT_TRUE(p.audio->played().empty());
}

TEST(PreviewTts, PlaysOnTheMonitorDeviceAndDeletesTheFileAfterwards) {
  PreviewWorld p;
  TempDir bin("qb-tts-bin");
  Speaker speaker;
  speaker.command = standin_command(bin.path(), kRecordingSpeaker);
  speaker.voices = fixed_voices({});
  ASSERT_TRUE(preview_tts(*p.w->engine, "{message} and {message}!", "hello darn", "", speaker));
  auto played = p.audio->played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].device, "Headphones");
  // Master volume 0.5 times monitor volume 0.5.
  EXPECT_FLOAT_EQ(played[0].gain, 0.25f);
  EXPECT_EQ(played[0].start_ms, 0u);
  EXPECT_EQ(played[0].end_ms, std::nullopt);
  EXPECT_EQ(played[0].play_id, std::nullopt);
  // Filled in, the template reads "hello darn and hello darn!". Dropping the blocked word leaves
  // two spaces in the middle, which are closed up to one, and one space before the "!", which
  // stays.
  EXPECT_EQ(qb::testing::read_file(p.media() / (played[0].file + ".text")), "hello and hello !");
  EXPECT_TRUE(fs::exists(p.media() / played[0].file));
  // The file has to outlive the call because playback still needs it, so its removal hangs on the
  // output reporting the end.
  p.audio->end("");
  EXPECT_FALSE(fs::exists(p.media() / played[0].file));

  // A playback that cannot start takes its file with it.
  p.audio->fail_next = "no answer from the audio output";
  auto r = preview_tts(*p.w->engine, "{message}", "again", "", speaker);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "no answer from the audio output");
  for (const auto& name : names_in(p.media())) EXPECT_FALSE(name.ends_with(".wav")) << name;
}

TEST(PreviewTts, MessageIsCutToTheClampedLimit) {
  PreviewWorld p;
  TempDir bin("qb-tts-bin");
  Speaker speaker;
  speaker.command = standin_command(bin.path(), kRecordingSpeaker);
  std::string message;
  for (int i = 0; i < 600; ++i) message += static_cast<char>('a' + i % 3);
  // The limit is held between 10 and 500: a setting of 600 keeps 500 characters and a setting of 5
  // keeps 10. The template adds nothing, so the size of the recorded text is the size of the cut
  // message.
  for (auto [max, kept] : {std::pair{600u, 500u}, std::pair{5u, 10u}}) {
    Settings s = store::store_get_settings(*p.w->store);
    s.tts.max_chars = max;
    ASSERT_TRUE(store::store_update_settings(*p.w->store, s));
    ASSERT_TRUE(preview_tts(*p.w->engine, "{message}", message, "V", speaker));
    auto file = p.audio->played().back().file;
    EXPECT_EQ(qb::testing::read_file(p.media() / (file + ".text")).size(), kept) << max;
  }
}

TEST(SpeechPort, SpeaksOnTheBlockingPoolAndCountsUse) {
  TempDir media("qb-tts-media");
  rt::Runtime runtime(1, 1);
  std::vector<std::string> events;
  std::mutex mu;
  auto port = speech_port(
      runtime,
      [&](std::string_view event, std::string props) {
        // The callback may run on a pool thread while the list belongs to the test's thread.
        std::lock_guard g(mu);
        events.push_back(std::string(event) + props);
      },
      Speaker{speech_command(), kScriptLimit, fixed_voices({{"English (America)", "en-us"}})});
  // The port answers through a callback, so the promise carries the result back and the test
  // blocks on its future.
  std::promise<Result<engine::SpeechClip>> done;
  port({"hello there", "  ", "", "en-US", media.path()}, [&](Result<engine::SpeechClip> c) { done.set_value(c); });
  auto clip = done.get_future().get();
  ASSERT_TRUE(clip) << clip.error().display();
  EXPECT_TRUE(fs::exists(media / clip->file));

  // The program cannot be started, so this port has to deliver an error through the same callback
  // and count no use.
  Speaker broken{{"qb-no-such-speech-program", {}, {}}, kScriptLimit, fixed_voices({})};
  auto bad_port = speech_port(
      runtime, [&](std::string_view e, std::string) { events.push_back(std::string(e)); }, broken);
  std::promise<Result<engine::SpeechClip>> failed;
  bad_port({"hi", "V", "", "en", media.path()}, [&](Result<engine::SpeechClip> c) { failed.set_value(c); });
  auto err = failed.get_future().get();
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().display().starts_with("running espeak-ng speech: "));
  // Shut down first, so that no pool work can still add to the list while it is read without the
  // lock.
  runtime.shutdown();
  EXPECT_EQ(events, std::vector<std::string>{R"(tts.used{"os":"linux"})"});
}

}  // namespace
}  // namespace qb::tts
