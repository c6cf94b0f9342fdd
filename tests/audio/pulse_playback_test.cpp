// The audio thread against a private PulseAudio daemon: what reaches a null sink is recorded
// back through its monitor and checked for frequency and level.

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/time_scale.hpp"

#include "audio/audio_thread.hpp"
#include "audio/helpers.hpp"
#include "log/log.hpp"
#include "opus_webm/webm_writer.hpp"
#include "testing/pulse.hpp"
#include "testing/temp.hpp"

namespace qb::audio {
namespace {

using namespace std::chrono_literals;
using Samples = std::vector<float>;
constexpr double kRate = 48000;
// Longer than any play of a test runs: only something else than its end can end it.
constexpr int kEndlessMs = 60'000;

class PulsePlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::PulseServer::available()) return;
    pulse = new testing::PulseServer();
    if (!pulse->ok()) return;
    pulse->load_null_sink("stream_out", "Stream_Out");
    decoy = new testing::DecoySink(*pulse);  // the target is never the default
    dir = new testing::TempDir("qb-pulse-audio");
    // 880 Hz then 1320 Hz, 300 ms each
    Samples two(26460);
    for (std::size_t i = 0; i < two.size(); ++i) {
      double f = i < 13230 ? 880 : 1320;
      two[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * f * static_cast<double>(i % 13230) / 44100.0));
    }
    std::string bytes = encode_wav_mono16(to_pcm16(two));
    std::ofstream(*dir / "two.wav", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    test::write_tone(*dir / "a440.wav", 440, 800, 0.3);
    test::write_tone(*dir / "a660.wav", 660, 800, 0.3);
    test::write_tone(*dir / "long.wav", 500, 5000, 0.3);
    test::write_tone(*dir / "endless.wav", 500, kEndlessMs, 0.3);
    tx = new AudioSender(spawn_audio_thread({make_pulse_layer(), 50ms, 2000ms}));
  }
  static void TearDownTestSuite() {
    delete tx;
    delete dir;
    delete decoy;
    delete pulse;
    tx = nullptr;
    dir = nullptr;
    decoy = nullptr;
    pulse = nullptr;
  }
  void SetUp() override {
    if (!testing::PulseServer::available())
      FAIL() << testing::PulseServer::kind() << " is not installed (scripts/setup installs it)";
    ASSERT_TRUE(pulse->ok()) << pulse->error();
    ASSERT_TRUE(decoy->ok());
  }
  void TearDown() override {
    if (decoy) {
      EXPECT_EQ(decoy->heard_ms(), 0) << "the default device played";
    }
  }

  PlayRequest req(const std::string& file, std::optional<std::string> id = std::nullopt) {
    PlayRequest r;
    r.path = *dir / file;
    r.device = "Stream_Out";
    r.play_id = std::move(id);
    return r;
  }
  // Waits until the recording holds `ms` more milliseconds than it had.
  static void record_on(testing::Recording& rec, int ms) {
    std::size_t want = rec.so_far().size() + static_cast<std::size_t>(ms * kRate / 1000);
    auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(5s);
    while (rec.so_far().size() < want && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  // The part of the recording above the noise floor.
  static Samples sounding(const Samples& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::fabs(s[a]) < 0.02f) ++a;
    while (b > a && std::fabs(s[b - 1]) < 0.02f) --b;
    return Samples(s.begin() + static_cast<std::ptrdiff_t>(a), s.begin() + static_cast<std::ptrdiff_t>(b));
  }
  static Samples slice(const Samples& s, double from_ms, double to_ms) {
    auto a = std::min(s.size(), static_cast<std::size_t>(from_ms * kRate / 1000));
    auto b = std::min(s.size(), static_cast<std::size_t>(to_ms * kRate / 1000));
    return Samples(s.begin() + static_cast<std::ptrdiff_t>(a), s.begin() + static_cast<std::ptrdiff_t>(b));
  }
  // The level a sine reaches, not counting the few samples a gap's click can overshoot by (a
  // resampler rings at a step): the 99.5th percentile of the magnitudes.
  static float peak(const Samples& s) {
    if (s.empty()) return 0;
    std::vector<float> m(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) m[i] = std::fabs(s[i]);
    auto at = m.begin() + static_cast<std::ptrdiff_t>(m.size() * 995 / 1000);
    std::nth_element(m.begin(), at, m.end());
    return *at;
  }
  static bool heard_sound(testing::Recording& rec) {
    auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(3s);
    while (std::chrono::steady_clock::now() < deadline) {
      auto s = rec.so_far();
      if (!sounding(s).empty()) return true;
      std::this_thread::yield();
    }
    return false;
  }

  // The sound once it has reached the sink and then stayed quiet for 300 ms. A play ends when
  // its last samples are handed to the stream, which a busy sound server may play much later.
  static Samples heard_to_its_end(testing::Recording& rec) {
    if (heard_sound(rec)) falls_silent(rec, 300);
    return sounding(rec.stop());
  }

  // Waits until the recording ends in `ms` milliseconds without a sample above the noise floor;
  // returns where that quiet stretch began, or npos when it never came.
  static std::size_t falls_silent(testing::Recording& rec, int ms) {
    const auto run = static_cast<std::size_t>(ms * kRate / 1000);
    auto deadline = std::chrono::steady_clock::now() + testing::scaled(5s);
    while (std::chrono::steady_clock::now() < deadline) {
      auto s = rec.so_far();
      std::size_t quiet = s.size();
      while (quiet > 0 && std::fabs(s[quiet - 1]) < 0.02f) --quiet;
      if (s.size() - quiet >= run) return quiet;
      std::this_thread::yield();
    }
    return std::string::npos;
  }

  // One server, folder and audio thread for the whole suite: starting a sound server is slow.
  inline static testing::PulseServer* pulse = nullptr;
  inline static testing::DecoySink* decoy = nullptr;
  inline static testing::TempDir* dir = nullptr;
  inline static AudioSender* tx = nullptr;
  test::Ends ends;
};

TEST_F(PulsePlayback, TwoTonesAreHeardInOrder) {
  auto rec = pulse->record("stream_out");
  record_on(*rec, 100);
  auto r = req("two.wav");
  r.on_end = ends.make("two");
  ASSERT_TRUE(play_on_audio_thread(*tx, std::move(r)));
  EXPECT_EQ(ends.next(), "two@trune-audio-end");
  // A busy machine may leave a gap (an underrun) inside the sound; nothing may be lost.
  auto heard = heard_to_its_end(*rec);
  ASSERT_GT(static_cast<double>(heard.size()), 0.57 * kRate);
  EXPECT_NEAR(peak(heard), 0.5, 0.05);
  auto first = slice(heard, 0, 200);
  auto second = slice(heard, static_cast<double>(heard.size()) / kRate * 1000 - 200, 1e9);
  EXPECT_GT(testing::tone_level(first, kRate, 880), 0.3);
  EXPECT_LT(testing::tone_level(first, kRate, 1320), 0.08);
  EXPECT_GT(testing::tone_level(second, kRate, 1320), 0.3);
  EXPECT_LT(testing::tone_level(second, kRate, 880), 0.08);
}

TEST_F(PulsePlayback, AStartPositionSkipsTheFirstTone) {
  auto rec = pulse->record("stream_out");
  record_on(*rec, 100);
  auto r = req("two.wav");
  r.start_ms = 300;
  r.on_end = ends.make("second");
  ASSERT_TRUE(play_on_audio_thread(*tx, std::move(r)));
  EXPECT_EQ(ends.next(), "second@trune-audio-end");
  auto heard = heard_to_its_end(*rec);
  ASSERT_GT(static_cast<double>(heard.size()), 0.28 * kRate);
  EXPECT_NEAR(peak(heard), 0.5, 0.05);
  EXPECT_GT(testing::tone_level(heard, kRate, 1320), 0.2);
  EXPECT_LT(testing::tone_level(heard, kRate, 880), 0.08);
}

TEST_F(PulsePlayback, TwoPlaysMix) {
  auto rec = pulse->record("stream_out");
  record_on(*rec, 100);
  ASSERT_TRUE(play_on_audio_thread(*tx, req("a440.wav")));
  ASSERT_TRUE(play_on_audio_thread(*tx, req("a660.wav")));
  record_on(*rec, 1100);
  auto heard = sounding(rec->stop());
  // Both tones sound together at like levels. Not against a fixed level: a busy machine's
  // underruns leave short gaps in many windows and lower both alike (0.12 for 0.3 seen).
  auto mid = slice(heard, 100, 600);
  const double a = testing::tone_level(mid, kRate, 440), b = testing::tone_level(mid, kRate, 660);
  EXPECT_GT(std::min(a, b), 0.08) << a << " " << b;  // more than a missing tone leaves
  EXPECT_GT(std::min(a, b), 0.6 * std::max(a, b)) << a << " " << b;
  EXPECT_GT(peak(heard), 0.45);  // the two add up
}

TEST_F(PulsePlayback, StopAndStopAllSilenceAndEndOnce) {
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "stop all" : "stop by id");
    auto rec = pulse->record("stream_out");
    auto a = req("long.wav", "x");
    a.on_end = ends.make("a");
    auto b = req("long.wav", "y");
    b.on_end = ends.make("b");
    ASSERT_TRUE(play_on_audio_thread(*tx, std::move(a)));
    ASSERT_TRUE(play_on_audio_thread(*tx, std::move(b)));
    ASSERT_TRUE(heard_sound(*rec));
    if (all) {
      send_stop_all(*tx);
      std::set<std::string> got = {ends.next(), ends.next()};
      EXPECT_EQ(got, (std::set<std::string>{"a@trune-audio-end", "b@trune-audio-end"}));
    } else {
      send_stop(*tx, "x");
      EXPECT_EQ(ends.next(), "a@trune-audio-end");
      send_stop(*tx, "y");
      EXPECT_EQ(ends.next(), "b@trune-audio-end");
    }
    // What the sound server had queued before the stop still reaches the recording, later the
    // busier the machine is: the sound must fall silent, and then stay silent.
    // The recording is in the sound's own time, whatever the load: the queue holds well under
    // 2 s, while the 5 s sounds left playing would go on for seconds more.
    std::size_t stopped_at = rec->so_far().size();
    auto quiet_from = falls_silent(*rec, 300);
    ASSERT_NE(quiet_from, std::string::npos) << "still sounding after the stop";
    EXPECT_LT(quiet_from, stopped_at + 2 * kRate) << "sounded on long after the stop";
    record_on(*rec, 300);
    auto s = rec->stop();
    EXPECT_LT(testing::rms(Samples(s.begin() + static_cast<std::ptrdiff_t>(quiet_from), s.end())), 0.001);
    EXPECT_EQ(ends.next(300ms), "");  // once each
  }
}

TEST_F(PulsePlayback, OpusWebmPlaysTheToneItHolds) {
  for (int ch : {1, 2}) {
    SCOPED_TRACE(ch);
    testing::WebmSpec spec;
    spec.channels = ch;
    spec.freqs = {660, 990};
    spec.duration_ms = 500;
    spec.amplitude = 0.4;
    auto file = "opus" + std::to_string(ch) + ".webm";
    testing::write_bytes(*dir / file, testing::build_webm(spec).bytes);
    auto rec = pulse->record("stream_out");
    record_on(*rec, 100);
    auto r = req(file);
    r.on_end = ends.make("opus");
    ASSERT_TRUE(play_on_audio_thread(*tx, std::move(r)));
    EXPECT_EQ(ends.next(), "opus@trune-audio-end");
    auto heard = heard_to_its_end(*rec);
    ASSERT_GT(static_cast<double>(heard.size()), 0.45 * kRate);
    auto mid = slice(heard, 50, 450);
    // a stereo file reaches the sink as both channels; the monitor is recorded as their mix
    EXPECT_GT(testing::tone_level(mid, kRate, 660), ch == 1 ? 0.25 : 0.1);
    if (ch == 1) {
      EXPECT_LT(testing::tone_level(mid, kRate, 990), 0.08);
    } else {
      EXPECT_GT(testing::tone_level(mid, kRate, 990), 0.1);
    }
  }
}

TEST_F(PulsePlayback, UnknownDeviceAndUnplugging) {
  auto unknown = play_on_audio_thread(*tx, [&] {
    auto r = req("a440.wav");
    r.device = "Nope";
    return r;
  }());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "output device 'Nope' is not connected");

  auto module = pulse->load_null_sink("unplug_out", "Unplug_Out");
  ASSERT_TRUE(module);
  log::Capture cap;
  auto r = req("endless.wav");
  r.device = "Unplug_Out";
  r.on_end = ends.make("unplugged");
  ASSERT_TRUE(play_on_audio_thread(*tx, std::move(r)));
  ASSERT_TRUE(pulse->unload(*module));
  // The play ends long before its sound could: the unplug ended it.
  EXPECT_EQ(ends.next(std::chrono::milliseconds(kEndlessMs)), "unplugged@trune-audio-end");
  // the callback is started just before the stream is closed and logged
  auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(1s);
  while (!cap.contains(log::Level::info, "output device Unplug_Out disconnected, closing its stream") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_TRUE(cap.contains(log::Level::info, "output device Unplug_Out disconnected, closing its stream"));
}

}  // namespace
}  // namespace qb::audio
