// Plays asked while the sound server restarts, through the engine with the device watcher
// running, against a private sound server: as a service manager restarts it (stopped, started
// again a second later), and stopped for good.

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <numbers>
#include <optional>
#include <thread>

#include "audio/device_layer.hpp"
#include "audio/wav.hpp"
#include "devices/watcher.hpp"
#include "engine/audio_port.hpp"
#include "engine/play.hpp"
#include "engine/state.hpp"
#include "log/log.hpp"
#include "play_world.hpp"
#include "runtime/runtime.hpp"
#include "status/hub.hpp"
#include "testing/eventually.hpp"
#include "testing/pulse.hpp"
#include "testing/time_scale.hpp"

namespace qb::engine {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
constexpr double kRate = 48000;

// The audio thread's wait for the server, and the caller's for the thread, as the app has them
// (grown on a loaded machine, where a server starts slowly).
AudioSpawner restart_spawner(std::shared_ptr<audio::DeviceLayer> layer) {
  audio::AudioThreadOptions o{std::move(layer), 50ms, 2000ms};
  // All three grow by one factor, so they keep the app's order: the moment, then the first reply
  // limit, then the whole answer limit.
  o.server_return = qb::testing::scaled(1500ms);
  const std::chrono::milliseconds reply = qb::testing::scaled(2000ms);
  const std::chrono::milliseconds answer = qb::testing::scaled(kAudioAnswerLimit);
  return [o, reply, answer]() mutable { return wrap_audio_thread(audio::spawn_audio_thread(o), answer, reply); };
}

devices::DeviceSettings device_settings_of(const Settings& s) {
  devices::DeviceSettings d;
  d.stream_to_device = s.audio.stream == StreamAudio::Device;
  d.stream_device = s.audio.stream_device;
  d.monitor = s.audio.monitor;
  d.monitor_device = s.audio.monitor_device;
  return d;
}

class PulsePlayRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qb::testing::PulseServer::available())
      FAIL() << qb::testing::PulseServer::kind() << " is not installed (scripts/setup installs it)";
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    ASSERT_TRUE(pulse.load_null_sink("stream_out", "Stream_Out"));
    p.settings([](Settings& s) {
      s.audio.stream = StreamAudio::Device;
      s.audio.stream_device = "Stream_Out";
      s.master_volume = 1.0f;
    });
    a = tone_card("a", 660);
    b = tone_card("b", 880);
    devices::WatcherOptions wo;
    wo.runtime = &runtime;
    wo.layer = layer;
    wo.settings =
        audio::feed_from_watch<Settings, devices::DeviceSettings>(p.w.store->subscribe_settings(), device_settings_of);
    wo.publish = [hub = p.w.hub](DeviceList l) { status::status_set_audio_devices(*hub, std::move(l)); };
    wo.open_ahead = [&e = p.e](std::vector<std::string> names) { engine_prepare_outputs(e, std::move(names)); };
    watcher = devices::watch_devices(std::move(wo));
    ASSERT_TRUE(qb::testing::eventually([&] {
      const auto s = p.status();
      return !s.audio.outputs.empty() && s.audio.missing.empty() && !s.audio.server_away;
    }));
    // The stream device opened ahead, as a streamer's app has it long before a restart: a server
    // stopped while that stream is still being made is another case than the one told here.
    ASSERT_TRUE(qb::testing::eventually([&] {
      const auto inputs = pulse.pactl("list short sink-inputs");
      return inputs && !inputs->empty();
    })) << "the stream device was not opened ahead";
  }
  void TearDown() override {
    if (watcher) watcher->stop();
    runtime.shutdown();
  }
  // A card of 1.5 s of one tone at level 0.3.
  Item tone_card(const std::string& id, double freq) {
    std::vector<float> tone(44100 * 3 / 2);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / 44100.0));
    EXPECT_TRUE(audio::write_file_atomically(p.w.store->media_dir() / (id + ".wav"),
                                             audio::encode_wav_mono16(audio::to_pcm16(tone))));
    Item card = sound_card(id);
    card.sound = SoundSpec{id + ".wav", 1.0f, 0.0f, 0, std::nullopt, 1500};
    return p.save(card);
  }
  // The two plays, asked 0.3 s and 0.7 s after `stopped`, as a hotkey asks them.
  std::pair<std::future<PlayResult>, std::future<PlayResult>> ask_both(Clock::time_point stopped) {
    auto ask = [this](Clock::time_point at, Item card) {
      return std::async(std::launch::async, [this, at, card] {
        std::this_thread::sleep_until(at);
        return p.play(card, HotkeySource{});
      });
    };
    return {ask(stopped + 300ms, a), ask(stopped + 700ms, b)};
  }
  // When the tone first sounds in the capture, in seconds.
  static double onset(const std::vector<float>& heard, double freq) {
    const std::size_t window = 960;
    for (std::size_t at = 0; at + window <= heard.size(); at += window / 2)
      if (qb::testing::tone_amplitude({heard.begin() + at, heard.begin() + at + window}, kRate, freq) > 0.1)
        return static_cast<double>(at) / kRate;
    return -1;
  }

  qb::testing::PulseServer pulse;
  std::shared_ptr<audio::DeviceLayer> layer = audio::make_pulse_layer();
  PlayWorld p{restart_spawner(layer)};
  rt::Runtime runtime{1, 1};
  std::shared_ptr<devices::DeviceWatch> watcher;
  Item a, b;
};

// Restarted within the moment: both plays answer "played", are heard on the stream device once
// the server is back, and start as far apart as they were asked, not at once.
TEST_F(PulsePlayRestart, PlaysAskedWhileTheServerRestartsPlayOnceItIsBack) {
  pulse.stop();
  const auto stopped = Clock::now();
  auto [first, second] = ask_both(stopped);
  std::this_thread::sleep_until(stopped + 1s);
  ASSERT_TRUE(pulse.start()) << pulse.error();
  ASSERT_TRUE(pulse.load_null_sink("stream_out", "Stream_Out"));
  auto rec = pulse.record("stream_out");
  auto ra = first.get(), rb = second.get();
  EXPECT_EQ(ra.outcome, "played") << ra.detail;
  EXPECT_EQ(rb.outcome, "played") << rb.detail;
  ASSERT_TRUE(qb::testing::eventually([&] { return p.status().playing.empty(); }, 20s)) << "never ended";
  auto heard = rec->stop();
  EXPECT_GT(qb::testing::tone_peak(heard, kRate, 660), 0.15) << "the first play unheard";
  EXPECT_GT(qb::testing::tone_peak(heard, kRate, 880), 0.15) << "the second play unheard";
  // The recording may start after the first tone: then its onset is 0 and the gap only smaller.
  const double ta = onset(heard, 660), tb = onset(heard, 880);
  ASSERT_GE(ta, 0);
  ASSERT_GE(tb, 0);
  if (ta > 0) {
    EXPECT_GT(tb - ta, 0.25) << "started at once at the server's return";
  }
}

// Away longer than the moment: each play is told as the sound server's absence (not as a device
// gone, nor as an audio thread that did not answer), and leaves a log line.
TEST_F(PulsePlayRestart, PlaysAskedWhileTheServerStaysAwayAreToldItsAbsence) {
  log::Capture cap;
  pulse.stop();
  const auto stopped = Clock::now();
  auto [first, second] = ask_both(stopped);
  for (auto* f : {&first, &second}) {
    auto r = f->get();
    EXPECT_EQ(r.outcome, "error");
    EXPECT_EQ(r.detail, kSoundServerAway);
  }
  const auto log = p.log();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& entry : log) EXPECT_EQ(entry.detail, kSoundServerAway);
  EXPECT_TRUE(
      cap.contains(log::Level::warn, "play of Sound a failed: stream device playback: the sound server was away"));
  EXPECT_TRUE(
      cap.contains(log::Level::warn, "play of Sound b failed: stream device playback: the sound server was away"));
  EXPECT_TRUE(p.status().audio.missing.empty()) << "the device was called missing";
}

}  // namespace
}  // namespace qb::engine
