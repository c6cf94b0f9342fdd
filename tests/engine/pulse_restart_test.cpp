// Plays asked while the sound server restarts, through the engine with the device watcher
// running, against a private sound server: as a service manager restarts it (stopped, started
// again a second later), and stopped for good.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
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
#include "settings_copies/settings_copies.hpp"
#include "status/hub.hpp"
#include "testing/eventually.hpp"
#include "testing/pulse.hpp"
#include "testing/temp.hpp"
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
    wo.settings = audio::feed_from_watch<Settings, devices::DeviceSettings>(p.w.store->subscribe_settings(),
                                                                            settings_copies::device_settings_of);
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

// The timing of plays around a restart or a freeze, each card its own tone so that each is found
// in the capture.
class PulsePlayTiming : public PulsePlayRestart {
 protected:
  // A card of `ms` of one tone at level 0.3.
  Item timed_card(const std::string& id, double freq, int ms) {
    std::vector<float> tone(static_cast<std::size_t>(ms) * 441 / 10);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / 44100.0));
    EXPECT_TRUE(audio::write_file_atomically(p.w.store->media_dir() / (id + ".wav"),
                                             audio::encode_wav_mono16(audio::to_pcm16(tone))));
    Item card = sound_card(id);
    card.sound = SoundSpec{id + ".wav", 1.0f, 0.0f, 0, std::nullopt, static_cast<std::uint32_t>(ms)};
    return p.save(card);
  }
  std::future<PlayResult> ask_at(Clock::time_point at, Item card) {
    return std::async(std::launch::async, [this, at, card = std::move(card)] {
      std::this_thread::sleep_until(at);
      return p.play(card, HotkeySource{});
    });
  }
  std::size_t sink_inputs() {
    auto listed = pulse.pactl("list short sink-inputs");
    if (!listed) return 0;
    return static_cast<std::size_t>(std::count(listed->begin(), listed->end(), '\n'));
  }
};

// Restarted within the moment: three cards asked while the server is away all play, heard once it
// is back; a card asked once it answers again is not held behind them: it starts as soon as a
// reference tone asked at the same instant through the same sink (another client of the server,
// which nothing held), not as late as the ones that waited.
TEST_F(PulsePlayTiming, ACardAskedOnceTheServerIsBackStartsOnTime) {
  const std::vector<double> waited_freqs = {600, 800, 1000};
  std::vector<Item> waiting;
  for (std::size_t i = 0; i < waited_freqs.size(); ++i)
    waiting.push_back(timed_card(fmt::format("w{}", i), waited_freqs[i], 3000));
  const Item later = timed_card("later", 1200, 1000);
  qb::testing::TempDir dir{"qb-restart-ref"};
  const auto reference_file = dir.path() / "reference.wav";
  {
    std::vector<float> tone(44100);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1400 * static_cast<double>(i) / 44100.0));
    ASSERT_TRUE(audio::write_file_atomically(reference_file, audio::encode_wav_mono16(audio::to_pcm16(tone))));
  }

  pulse.stop();
  const auto stopped = Clock::now();
  std::vector<std::future<PlayResult>> asked;
  for (std::size_t i = 0; i < waiting.size(); ++i)
    asked.push_back(ask_at(stopped + std::chrono::milliseconds(200 * (i + 1)), waiting[i]));
  std::this_thread::sleep_until(stopped + 1s);
  ASSERT_TRUE(pulse.start()) << pulse.error();
  ASSERT_TRUE(pulse.load_null_sink("stream_out", "Stream_Out"));
  const auto back = Clock::now();
  auto rec = pulse.record("stream_out");
  // The reference's own stream, opened before it is asked, as the app's is.
  auto reference = audio::spawn_audio_thread({audio::make_pulse_layer(), 50ms, 2000ms});
  const std::size_t before = sink_inputs();
  audio::send_prepare(reference, {"Stream_Out"});
  ASSERT_TRUE(qb::testing::eventually([&] { return sink_inputs() > before; })) << "the reference never opened";

  const auto at = std::max(back + 600ms, Clock::now());
  auto later_play = ask_at(at, later);
  auto reference_play = std::async(std::launch::async, [&] {
    std::this_thread::sleep_until(at);
    audio::PlayRequest r;
    r.path = reference_file;
    r.device = "Stream_Out";
    return audio::play_on_audio_thread(reference, std::move(r));
  });
  for (auto& f : asked) {
    auto r = f.get();
    EXPECT_EQ(r.outcome, "played") << r.detail;
  }
  auto rl = later_play.get();
  EXPECT_EQ(rl.outcome, "played") << rl.detail;
  auto rr = reference_play.get();
  ASSERT_TRUE(rr) << rr.error().display();
  ASSERT_TRUE(qb::testing::eventually([&] { return p.status().playing.empty(); }, 30s)) << "never ended";
  auto heard = rec->stop();
  for (double f : waited_freqs) EXPECT_GT(qb::testing::tone_peak(heard, kRate, f), 0.15) << f << " Hz unheard";
  const double t_later = onset(heard, 1200), t_reference = onset(heard, 1400);
  ASSERT_GE(t_later, 0) << "the later card unheard";
  ASSERT_GE(t_reference, 0) << "the reference unheard";
  EXPECT_LT(t_later - t_reference, 0.5) << "the card asked once the server was back started late";
}

// Frozen for 3 s while six cards are asked 0.5 s apart: the monitor's sounds after the thaw start
// apart, none louder than one sound by more than 3 dB (stacked, six would be 8 dB louder); a card
// told it failed is heard on neither device. Each sound lasts 0.45 s: PipeWire catching up after
// the thaw bends or drops up to about 0.3 s of what it plays first, and what is left of a sound
// must still be heard whole somewhere.
TEST_F(PulsePlayTiming, TheMonitorsSoundsAfterAFreezeStartApart) {
  // Heard at all: the sound is 0.3, a failed play's sound under 0.05; a part cut at the thaw, or
  // a server that mixes at -3 dB, still reads well above this.
  constexpr double kHeard = 0.08;
  ASSERT_TRUE(pulse.load_null_sink("monitor_out", "Monitor_Out"));
  const std::size_t before = sink_inputs();
  p.settings([](Settings& s) {
    s.audio.monitor = true;
    s.audio.monitor_device = "Monitor_Out";
    s.audio.monitor_volume = 1.0f;
  });
  ASSERT_TRUE(qb::testing::eventually([&] { return sink_inputs() > before; })) << "the monitor was not opened ahead";
  const std::vector<double> freqs = {500, 700, 900, 1100, 1300, 1500};
  std::vector<Item> cards;
  for (std::size_t i = 0; i < freqs.size(); ++i) cards.push_back(timed_card(fmt::format("f{}", i), freqs[i], 450));
  auto stream_rec = pulse.record("stream_out");
  auto monitor_rec = pulse.record("monitor_out");
  ASSERT_TRUE(stream_rec->wait_started() && monitor_rec->wait_started());

  const auto pids = pulse.pids();
  for (pid_t pid : pids) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  struct Thaw {
    std::vector<pid_t> pids;
    void operator()() {
      for (pid_t pid : pids) ::kill(pid, SIGCONT);
      pids.clear();
    }
    ~Thaw() { (*this)(); }
  } thaw{pids};
  const auto frozen = Clock::now();
  std::vector<std::future<PlayResult>> asked;
  for (std::size_t i = 0; i < cards.size(); ++i)
    asked.push_back(ask_at(frozen + 250ms + std::chrono::milliseconds(500 * i), cards[i]));
  std::this_thread::sleep_until(frozen + 3s);
  thaw();

  std::vector<PlayResult> results;
  for (auto& f : asked) results.push_back(f.get());
  ASSERT_TRUE(qb::testing::eventually([&] { return p.status().playing.empty(); }, 30s)) << "never ended";
  // A play ends with its stream sound; its monitor sound may start later (it came later, and
  // keeps its distance from those before it).
  EXPECT_TRUE(qb::testing::eventually(
      [&] {
        const auto heard = monitor_rec->so_far();
        for (std::size_t i = 0; i < cards.size(); ++i)
          if (results[i].outcome == "played" && qb::testing::tone_peak(heard, kRate, freqs[i]) <= kHeard) return false;
        return true;
      },
      20s, 100ms));
  // The last sound's tail reaches the capture a buffer later.
  const auto settled = Clock::now();
  ASSERT_TRUE(qb::testing::eventually([&] { return Clock::now() - settled > 500ms; }));
  auto on_stream = stream_rec->stop(), on_monitor = monitor_rec->stop();

  std::vector<double> starts;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(fmt::format("{} Hz, {} {}", freqs[i], results[i].outcome, results[i].detail));
    const double stream_peak = qb::testing::tone_peak(on_stream, kRate, freqs[i]);
    const double monitor_peak = qb::testing::tone_peak(on_monitor, kRate, freqs[i]);
    if (results[i].outcome != "played") {
      EXPECT_EQ(results[i].outcome, "error");
      EXPECT_LT(stream_peak, 0.05) << "told it failed, and heard on the stream device";
      EXPECT_LT(monitor_peak, 0.05) << "told it failed, and heard on the monitor";
      continue;
    }
    EXPECT_GT(stream_peak, kHeard) << "played, unheard on the stream device";
    EXPECT_GT(monitor_peak, kHeard) << "played, unheard on the monitor";
    if (const double t = onset(on_monitor, freqs[i]); t >= 0) starts.push_back(t);
  }
  ASSERT_GE(starts.size(), 2u) << "too few plays heard to tell their spacing";
  std::sort(starts.begin(), starts.end());
  for (std::size_t i = 1; i < starts.size(); ++i)
    EXPECT_GT(starts[i] - starts[i - 1], 0.25) << "two monitor sounds started together";
  // One sound alone: level 0.3 in 20 ms windows, an RMS of 0.3 / sqrt(2).
  double loudest = 0;
  for (std::size_t at = 0; at + 960 <= on_monitor.size(); at += 480)
    loudest = std::max(loudest, qb::testing::rms({on_monitor.begin() + at, on_monitor.begin() + at + 960}));
  EXPECT_LT(20 * std::log10(loudest / (0.3 / std::numbers::sqrt2)), 3.0) << "the monitor's sounds stacked";
}

// A play held for the server past its caller's whole answer limit is told it failed, and is then
// heard on no device once the server is back, neither the stream device nor the monitor; the
// next play is heard on both.
TEST(PulsePlayToldFailed, IsNeverHeardOnceTheServerIsBack) {
  if (!qb::testing::PulseServer::available())
    FAIL() << qb::testing::PulseServer::kind() << " is not installed (scripts/setup installs it)";
  qb::testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  auto load_sinks = [&] {
    return pulse.load_null_sink("stream_out", "Stream_Out") && pulse.load_null_sink("monitor_out", "Monitor_Out");
  };
  ASSERT_TRUE(load_sinks());
  // The thread would hold the play far longer than its caller waits.
  audio::AudioThreadOptions o{audio::make_pulse_layer(), 50ms, 2000ms};
  o.server_return = qb::testing::scaled(60s);
  const std::chrono::milliseconds reply = qb::testing::scaled(500ms), answer = qb::testing::scaled(2s);
  PlayWorld p{[o, reply, answer]() mutable { return wrap_audio_thread(audio::spawn_audio_thread(o), answer, reply); }};
  p.settings([](Settings& s) {
    s.audio.stream = StreamAudio::Device;
    s.audio.stream_device = "Stream_Out";
    s.audio.monitor = true;
    s.audio.monitor_device = "Monitor_Out";
    s.audio.monitor_volume = 1.0f;
    s.master_volume = 1.0f;
  });
  auto card = [&](const std::string& id, double freq) {
    std::vector<float> tone(44100 / 2);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / 44100.0));
    EXPECT_TRUE(audio::write_file_atomically(p.w.store->media_dir() / (id + ".wav"),
                                             audio::encode_wav_mono16(audio::to_pcm16(tone))));
    Item c = sound_card(id);
    c.sound = SoundSpec{id + ".wav", 1.0f, 0.0f, 0, std::nullopt, 500};
    return p.save(c);
  };
  const Item told = card("told", 660), next = card("next", 880);

  pulse.stop();
  auto failed = p.play(told, HotkeySource{});
  EXPECT_EQ(failed.outcome, "error") << failed.detail;
  ASSERT_TRUE(pulse.start()) << pulse.error();
  ASSERT_TRUE(load_sinks());
  auto on_stream = pulse.record("stream_out"), on_monitor = pulse.record("monitor_out");
  ASSERT_TRUE(on_stream->wait_started() && on_monitor->wait_started());
  // The next play is answered only once the thread let the told one go.
  auto played = p.play(next, HotkeySource{});
  EXPECT_EQ(played.outcome, "played") << played.detail;
  ASSERT_TRUE(qb::testing::eventually([&] { return p.status().playing.empty(); }, 20s)) << "never ended";
  const auto settled = Clock::now();
  ASSERT_TRUE(qb::testing::eventually([&] { return Clock::now() - settled > 500ms; }));
  for (auto* rec : {&on_stream, &on_monitor}) {
    const auto heard = (*rec)->stop();
    EXPECT_LT(qb::testing::tone_peak(heard, kRate, 660), 0.05) << "told it failed, and heard";
    EXPECT_GT(qb::testing::tone_peak(heard, kRate, 880), 0.15) << "the next play unheard";
  }
}

}  // namespace
}  // namespace qb::engine
