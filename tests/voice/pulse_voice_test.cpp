// Voice chat against a private PulseAudio daemon: a sine source as the microphone and a null
// sink "Voice_Out" whose monitor is recorded back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "testing/pulse.hpp"
#include "voice/voice.hpp"
#include "testing/eventually.hpp"

namespace qb::voice {
namespace {

using namespace std::chrono_literals;
using StatusPair = std::pair<std::string, std::string>;

TEST(PulseVoice, PassesTheMicrophoneToVoiceOut) {
  if (!testing::PulseServer::available())
    FAIL() << testing::PulseServer::kind() << " is not installed (scripts/setup installs it)";
  testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  auto sink = pulse.load_null_sink("voice_out", "Voice_Out");
  ASSERT_TRUE(sink);
  ASSERT_TRUE(pulse.load_sine_source("sine_mic", 440));
  ASSERT_TRUE(pulse.set_default_source("sine_mic"));

  std::mutex mu;
  VoiceSettings settings{true, "Voice_Out", std::nullopt, 1.0f};
  auto [tx, rx] = rt::unbounded<StatusPair>();
  VoiceOptions o;
  o.layer = audio::make_pulse_layer();
  o.settings = [&] {
    std::lock_guard g(mu);
    return settings;
  };
  o.set_status = [tx = std::make_shared<rt::QueueSender<StatusPair>>(std::move(tx))](std::string s, std::string d) {
    (void)tx->send({std::move(s), std::move(d)});
  };
  o.wait = 300ms;
  auto voice = spawn_voice_thread(std::move(o));
  ASSERT_TRUE(voice);
  auto next = [&](std::chrono::milliseconds limit = 5s) -> std::optional<StatusPair> {
    auto r = rx.recv(limit);
    if (auto* p = std::get_if<StatusPair>(&r)) return *p;
    return std::nullopt;
  };

  auto connected = next();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->first, "connected");
  EXPECT_EQ(connected->second, "Sine source at 440 Hz -> Voice_Out");

  // The sine source has a fixed latency of 2 s: it hands over its samples in 2 s bursts, of
  // which the 100 ms ring keeps the newest. So each burst is heard as a short stretch of tone;
  // a 2.5 s recording holds at least one.
  auto listen = [&] {
    auto rec = pulse.record("voice_out");
    qb::testing::eventually([&] { return rec->so_far().size() >= 48000 * 5 / 2; }, 6s, 0ms);
    return rec->stop();
  };
  // The longest run of sound (gaps under 5 ms bridged) and its pitch from zero crossings.
  auto loudest_stretch = [](const std::vector<float>& x) {
    std::size_t best_a = 0, best_b = 0, a = 0, last = 0;
    bool in = false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (std::fabs(x[i]) < 0.02f) continue;
      if (!in || i - last > 240) a = i;
      in = true;
      last = i;
      if (last - a > best_b - best_a) best_a = a, best_b = last;
    }
    return std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(best_a),
                              x.begin() + static_cast<std::ptrdiff_t>(best_b));
  };
  auto stretch = loudest_stretch(listen());
  ASSERT_GT(stretch.size(), 480u);  // at least 10 ms of tone
  // The delay trim cuts the phase now and then, so the tone is judged against its neighbours
  // over a short window rather than by its exact pitch.
  double at440 = testing::tone_amplitude(stretch, 48000, 440);
  for (double other : {150.0, 880.0, 1320.0, 2000.0})
    EXPECT_GT(at440, 2 * testing::tone_amplitude(stretch, 48000, other)) << other;
  EXPECT_GT(testing::rms(stretch), 0.05);

  {
    std::lock_guard g(mu);
    settings.mic_volume = 0.0f;
  }
  (void)voice->sender().send(SettingsChanged{});
  // What was on its way when the change came (the ring, the output buffer, PipeWire's graph)
  // may still arrive first: the mute is judged after half a second.
  auto muted = listen();
  ASSERT_GT(muted.size(), 24000u);
  EXPECT_LT(*std::max_element(muted.begin() + 24000, muted.end()), 0.001f);
  EXPECT_FALSE(next(100ms));  // no restart, nothing republished

  ASSERT_TRUE(pulse.unload(*sink));
  std::optional<StatusPair> err;
  do err = next();
  while (err && err->second != "output device 'Voice_Out' is not connected");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->first, "error");

  ASSERT_TRUE(pulse.load_null_sink("voice_out", "Voice_Out"));
  EXPECT_EQ(next(), StatusPair("connected", "Sine source at 440 Hz -> Voice_Out"));
}

}  // namespace
}  // namespace qb::voice
