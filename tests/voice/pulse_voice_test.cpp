// Voice chat against a private PulseAudio daemon: a sine source as the microphone and a null
// sink "Voice_Out" whose monitor is recorded back.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "log/log.hpp"
#include "testing/eventually.hpp"
#include "testing/pulse.hpp"
#include "testing/time_scale.hpp"
#include "voice/voice.hpp"

namespace qb::voice {
namespace {

using namespace std::chrono_literals;
using StatusPair = std::pair<std::string, std::string>;

// A failed link's gap doubles up to the look-again: 2 s here, so that a device whose return the
// sound server's events do not bring (PipeWire may fold a removal and a return into one) is
// still found well inside each wait below, however many attempts failed while it was gone. That
// the events alone bring a device back is the fake layer's case (voice_thread_test.cpp).
TEST(PulseVoice, PassesTheMicrophoneToVoiceOutWholeAndFollowsItsDevices) {
  if (!testing::PulseServer::available())
    FAIL() << testing::PulseServer::kind() << " is not installed (scripts/setup installs it)";
  log::Capture logged;
  testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  auto sink = pulse.load_null_sink("voice_out", "Voice_Out");
  ASSERT_TRUE(sink);
  auto mic = pulse.load_sine_source("sine_mic", 440);
  ASSERT_TRUE(mic);
  ASSERT_TRUE(pulse.set_default_source("sine_mic"));

  std::mutex mu;
  VoiceSettings settings{true, "Voice_Out", std::nullopt, 1.0f};
  auto [tx, rx] = rt::unbounded<StatusPair>();
  VoiceOptions o;
  auto layer = audio::make_pulse_layer();
  o.layer = layer;
  o.settings = [&] {
    std::lock_guard g(mu);
    return settings;
  };
  o.set_status = [tx = std::make_shared<rt::QueueSender<StatusPair>>(std::move(tx))](std::string s, std::string d) {
    (void)tx->send({std::move(s), std::move(d)});
  };
  o.wait = 2s;
  auto voice = spawn_voice_thread(std::move(o));
  ASSERT_TRUE(voice);
  auto next = [&](testing::Limit limit = 5s) -> std::optional<StatusPair> {
    auto r = rx.recv(testing::scaled(limit));
    if (auto* p = std::get_if<StatusPair>(&r)) return *p;
    return std::nullopt;
  };
  // Every status passed over on the way to the one awaited, for the failure's message.
  std::vector<StatusPair> passed;
  auto next_that = [&](const std::string& detail) {
    std::optional<StatusPair> st;
    while ((st = next()) && st->second != detail) passed.push_back(*st);
    return st;
  };
  // What the thread said and what the server holds, when an awaited status never came.
  auto seen = [&] {
    std::string out = "\nstatuses passed over:";
    for (const auto& [state, detail] : passed) out += "\n  " + state + ": " + detail;
    out += "\nthe server's default source: " + pulse.pactl("get-default-source").value_or("(pactl failed)");
    out += "the server's sources:\n" + pulse.pactl("list short sources").value_or("(pactl failed)");
    auto def = layer->default_device(audio::Direction::input);
    out += "the thread's layer: reachable " + std::to_string(layer->reachable()) + ", default microphone " +
           (def ? def->id : std::string("(none)")) + ", devices:";
    if (auto all = layer->devices())
      for (const auto& d : *all) out += " " + d.id;
    else out += " " + all.error().display();
    out += "\nlogged:";
    for (const auto& r : logged.records()) out += "\n  " + r.target + ": " + r.message;
    return out;
  };
  const StatusPair connected("connected", "Sine source at 440 Hz -> Voice_Out");
  // PipeWire may list the source just loaded a moment after the thread's first look: the link,
  // not the first status, is what counts.
  ASSERT_EQ(next_that(connected.second), connected) << seen();

  // `seconds` of what reaches the source, once sound has started there.
  auto listen = [&](const std::string& source, double seconds) {
    auto rec = std::make_unique<testing::Recording>(pulse.address(), source);
    qb::testing::eventually([&] { return testing::sounding_ms(rec->so_far(), 48000) > 0; }, 15s, 0ms);
    std::size_t from = rec->so_far().size();
    auto want = from + static_cast<std::size_t>(48000 * seconds);
    qb::testing::eventually([&] { return rec->so_far().size() >= want; }, 15s, 0ms);
    auto all = rec->stop();
    return std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  };
  // PulseAudio's sine source works at a fixed latency of 2 s, handing its samples over in 2 s
  // blocks: each is heard whole on the cable, at the source's own level.
  auto check_heard_whole = [&](const char* when) {
    auto at_source = listen("sine_mic", 2.5);
    auto on_cable = listen("voice_out.monitor", 2.5);
    ASSERT_FALSE(on_cable.empty()) << when;
    // Margin for a scheduler stall on a loaded machine; a ring that keeps 100 ms of each block
    // gives a twentieth of it.
    EXPECT_GT(testing::sounding_ms(on_cable, 48000), 0.7 * 2500) << when;
    double source = testing::tone_level(at_source, 48000, 440), cable = testing::tone_level(on_cable, 48000, 440);
    EXPECT_NEAR(20 * std::log10(cable / source), 0.0, 1.0) << when << ": " << cable << " against " << source;
    for (double other : {150.0, 880.0, 1320.0, 2000.0})
      EXPECT_GT(testing::tone_level(on_cable, 48000, 440), 2 * testing::tone_level(on_cable, 48000, other))
          << when << " " << other;
  };
  check_heard_whole("at first");

  {
    std::lock_guard g(mu);
    settings.mic_volume = 0.0f;
  }
  (void)voice->sender().send(SettingsChanged{});
  // What was on its way when the change came (the ring, the output buffer, PipeWire's graph)
  // may still arrive first: the mute is judged after half a second.
  {
    auto rec = pulse.record("voice_out");
    qb::testing::eventually([&] { return rec->so_far().size() >= 48000 * 5 / 2; }, 6s, 0ms);
    auto muted = rec->stop();
    ASSERT_GT(muted.size(), 24000u);
    EXPECT_LT(*std::max_element(muted.begin() + 24000, muted.end()), 0.001f);
  }
  EXPECT_FALSE(next(100ms));  // no restart, nothing republished
  {
    std::lock_guard g(mu);
    settings.mic_volume = 1.0f;
  }
  (void)voice->sender().send(SettingsChanged{});

  // The cable unloaded and loaded again.
  ASSERT_TRUE(pulse.unload(*sink)) << pulse.error();
  auto err = next_that("output device 'Voice_Out' is not connected");
  ASSERT_TRUE(err) << seen();
  EXPECT_EQ(err->first, "error");
  sink = pulse.load_null_sink("voice_out", "Voice_Out");
  ASSERT_TRUE(sink);
  EXPECT_EQ(next_that(connected.second), connected) << seen();
  check_heard_whole("after the cable came back");

  // The microphone removed and brought back.
  ASSERT_TRUE(pulse.unload(*mic)) << pulse.error();
  EXPECT_TRUE(next_that("no microphone is connected")) << seen();
  mic = pulse.load_sine_source("sine_mic", 440);
  ASSERT_TRUE(mic);
  ASSERT_TRUE(pulse.set_default_source("sine_mic"));
  ASSERT_EQ(next_that(connected.second), connected) << seen();
  check_heard_whole("after the microphone came back");
}

// While nothing makes the app's capture streams (PipeWire without its session manager, which
// links them; PulseAudio frozen), each one an attempt gave up is gone before the next attempt
// makes another: the server holds at most one of them however often the link is tried, and none
// once voice chat is off.
TEST(PulseVoice, AnUnmadeCaptureStreamIsGivenUpBeforeANewOneIsMade) {
  if (!testing::PulseServer::available())
    FAIL() << testing::PulseServer::kind() << " is not installed (scripts/setup installs it)";
  testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  ASSERT_TRUE(pulse.load_null_sink("voice_out", "Voice_Out"));
  ASSERT_TRUE(pulse.load_sine_source("sine_mic", 440));
  auto captures = [&] {
    auto out = pulse.pactl("list source-outputs");
    if (!out) return -1;
    int n = 0;
    for (std::size_t at = 0; (at = out->find("Quibbet capture", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const bool pipewire = testing::PulseServer::on_pipewire();
  const pid_t holder = pipewire ? pulse.pids().back() : pulse.pid();  // WirePlumber, or PulseAudio
  std::mutex mu;
  VoiceSettings settings{false, "Voice_Out", "Sine source at 440 Hz", 1.0f};
  std::atomic<int> looks{0};
  VoiceOptions o;
  o.layer = audio::make_pulse_layer(300ms);  // an attempt gives up after 0.3 s
  o.settings = [&] {
    ++looks;
    std::lock_guard g(mu);
    return settings;
  };
  o.wait = 100ms;
  o.retry_gap = 10ms;
  auto voice = spawn_voice_thread(std::move(o));
  ASSERT_TRUE(voice);
  ASSERT_EQ(::kill(holder, pipewire ? SIGKILL : SIGSTOP), 0);
  auto set_enabled = [&](bool on) {
    {
      std::lock_guard g(mu);
      settings.enabled = on;
    }
    (void)voice->sender().send(SettingsChanged{});
  };
  set_enabled(true);
  const int from = looks;
  ASSERT_TRUE(qb::testing::eventually([&] { return looks >= from + 8; }, 60s));  // eight attempts or more
  if (!pipewire) {
    ASSERT_EQ(::kill(holder, SIGCONT), 0);
  }
  int most = 0;
  ASSERT_TRUE(qb::testing::eventually([&] {
    most = captures();
    return most >= 0;
  }));
  EXPECT_LE(most, 1) << "capture streams given up are still on the server";
  set_enabled(false);
  EXPECT_TRUE(qb::testing::eventually([&] { return captures() == 0; })) << "voice chat off, a capture stream left";
}

}  // namespace
}  // namespace qb::voice
