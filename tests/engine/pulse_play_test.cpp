// A card played to a PulseAudio null sink through the real audio thread.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

#include "audio/device_layer.hpp"
#include "audio/wav.hpp"
#include "engine/audio_port.hpp"
#include "engine/play.hpp"
#include "play_world.hpp"
#include "testing/eventually.hpp"
#include "testing/pulse.hpp"
#include "testing/time_scale.hpp"

namespace qb::engine {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// A private sound server with the null sink "Stream_Out" and a decoy default sink, and an engine
// on the real audio thread.
class PulsePlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qb::testing::PulseServer::available())
      FAIL() << qb::testing::PulseServer::kind() << " is not installed (scripts/setup installs it)";
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    ASSERT_TRUE(pulse.load_null_sink("stream_out", "Stream_Out"));
    decoy.emplace(pulse);
    ASSERT_TRUE(decoy->ok());
  }
  void TearDown() override {
    if (decoy) {
      EXPECT_EQ(decoy->heard_ms(), 0) << "the default device played";
    }
  }
  qb::testing::PulseServer pulse;
  std::optional<qb::testing::DecoySink> decoy;  // the default device, which must stay silent
  PlayWorld p{system_audio_spawner({audio::make_pulse_layer(), 50ms, 2000ms})};
};

TEST_F(PulsePlay, DeviceStreamIsHeardAndItsEndReturnsToIdle) {
  p.settings([](Settings& s) {
    s.audio.stream = StreamAudio::Device;
    s.audio.stream_device = "Stream_Out";
    s.master_volume = 1.0f;
  });
  std::vector<float> tone(44100 * 6 / 10);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 660 * static_cast<double>(i) / 44100.0));
  ASSERT_TRUE(audio::write_file_atomically(p.w.store->media_dir() / "tone.wav",
                                           audio::encode_wav_mono16(audio::to_pcm16(tone))));
  Item card = sound_card("tone");
  card.sound = SoundSpec{"tone.wav", 1.0f, 0.0f, 0, std::nullopt, 600};
  card = p.save(card);

  auto rec = pulse.record("stream_out");
  ASSERT_TRUE(rec->wait_started());
  auto r = p.play(card, HotkeySource{});
  ASSERT_EQ(r.outcome, "played") << r.detail;

  // The playback's end callback ends the play.
  auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(5s);
  while (!p.status().playing.empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(p.status().playing.empty());
  auto samples = rec->stop();
  EXPECT_GT(qb::testing::tone_peak(samples, 48000, 660), 0.05);
  auto log = p.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].outcome, "played");
}

// The stream of a device cards play on is open before the first play: opened at that play, it
// would wait for the sink to settle into its new latency (up to 2 s on an idle null sink). It is
// closed once no setting plays on that device.
TEST_F(PulsePlay, TheDevicesStreamIsOpenBeforeTheFirstPlay) {
  auto ours = [&] {
    auto inputs = pulse.pactl("list sink-inputs");
    return inputs && inputs->find("Quibbet playback") != std::string::npos;
  };
  ASSERT_FALSE(ours());
  engine_prepare_outputs(p.e, {"Stream_Out"});
  EXPECT_TRUE(qb::testing::eventually(ours));
  EXPECT_TRUE(p.status().playing.empty()) << "nothing played";

  // Once no setting plays on the device any more (the monitor turned off), its stream is closed.
  engine_prepare_outputs(p.e, {});
  EXPECT_TRUE(qb::testing::eventually([&] { return !ours(); }, 20s)) << "held open";
}

}  // namespace
}  // namespace qb::engine
