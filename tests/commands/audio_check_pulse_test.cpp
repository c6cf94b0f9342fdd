// The audio test and the preview heard on PulseAudio null sinks through the real audio thread.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

#include "audio/device_layer.hpp"
#include "audio/wav.hpp"
#include "commands/audio_check.hpp"
#include "engine/audio_port.hpp"
#include "engine/play_world.hpp"
#include "testing/pulse.hpp"
#include "testing/time_scale.hpp"

namespace qb::commands {
namespace {

using namespace std::chrono_literals;
using engine::testing::PlayWorld;

std::vector<float> sine(double freq, double secs) {
  std::vector<float> s(static_cast<std::size_t>(44100 * secs));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / 44100.0));
  return s;
}

// What the sink plays from `start` on: once the recorder delivers, starts the sound, then records
// until `expect_ms` of it have been heard (a busy machine may take a while to open the device,
// or leave gaps in the sound), and a little more.
std::vector<float> heard_after(const qb::testing::PulseServer& pulse, const std::function<void()>& start,
                               double expect_ms) {
  auto rec = pulse.record("monitor_out");
  EXPECT_TRUE(rec->wait_started());
  start();
  auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(10s);
  while (qb::testing::sounding_ms(rec->so_far(), 48000) < expect_ms && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  std::size_t more = rec->so_far().size() + 48000 / 10;
  while (rec->so_far().size() < more && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return rec->stop();
}

TEST(AudioTestPulse, ToneAndTrimmedPreviewAreHeardOnTheMonitorDevice) {
  if (!qb::testing::PulseServer::available())
    FAIL() << qb::testing::PulseServer::kind() << " is not installed (scripts/setup installs it)";
  qb::testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  ASSERT_TRUE(pulse.load_null_sink("monitor_out", "Monitor_Out"));
  qb::testing::DecoySink decoy(pulse);  // the default device: a sound there went the wrong way
  ASSERT_TRUE(decoy.ok());

  PlayWorld p(engine::system_audio_spawner({audio::make_pulse_layer(), 50ms, 2000ms}));
  p.settings([](Settings& s) {
    s.master_volume = 1.0f;
    s.audio.monitor_volume = 1.0f;
    s.audio.monitor_device = "Monitor_Out";
  });

  {
    auto heard = heard_after(
        pulse,
        [&] {
          auto r = test_audio(p.e, AudioRoute::Monitor);
          ASSERT_TRUE(r) << r.error().display();
          EXPECT_FALSE(*r);
        },
        560);
    // 300 ms of each tone: each is judged by its loudest window, wherever the sound starts.
    EXPECT_GT(qb::testing::tone_peak(heard, 48000, 880), 0.03);
    EXPECT_GT(qb::testing::tone_peak(heard, 48000, 1320), 0.03);
  }

  // A sound of 660 Hz then 990 Hz, previewed from the second half only.
  auto two = sine(660, 0.5);
  auto high = sine(990, 0.5);
  two.insert(two.end(), high.begin(), high.end());
  ASSERT_TRUE(
      audio::write_file_atomically(p.w.store->media_dir() / "two.wav", audio::encode_wav_mono16(audio::to_pcm16(two))));
  Item card;
  card.sound = SoundSpec{"two.wav", 1.0f, 0.0f, 500, std::nullopt, 1000};
  {
    auto heard = heard_after(
        pulse,
        [&] {
          auto r = preview_sound(p.e, card);
          ASSERT_TRUE(r) << r.error().display();
        },
        460);
    EXPECT_GT(qb::testing::tone_peak(heard, 48000, 990), 0.05);
    // Leakage of the high tone only: the untrimmed start would be as loud as the rest.
    EXPECT_LT(qb::testing::tone_peak(heard, 48000, 660), qb::testing::tone_peak(heard, 48000, 990) / 4);
  }

  // A device the watcher has not reported missing yet fails in the audio thread.
  p.settings([](Settings& s) { s.audio.monitor_device = "Unplugged"; });
  auto r = test_audio(p.e, AudioRoute::Monitor);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("Unplugged"), std::string::npos) << r.error().display();
  EXPECT_EQ(decoy.heard_ms(), 0) << "the default device played";
}

}  // namespace
}  // namespace qb::commands
