// The audio thread and the PulseAudio layer against a private sound server that changes while
// they run: a sink that sleeps when idle, a 24-bit sink, a server that freezes. Each case has
// its own server (a frozen one is no use to the next) and a decoy default sink that must stay
// silent: a play that fell back to the default would be heard there.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <future>
#include <optional>

#include "audio/audio_thread.hpp"
#include "audio/helpers.hpp"
#include "testing/eventually.hpp"
#include "testing/pulse.hpp"
#include "testing/temp.hpp"
#include "testing/time_scale.hpp"

namespace qb::audio {
namespace {

using namespace std::chrono_literals;
constexpr double kRate = 48000;

class PulseOverTime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::PulseServer::available())
      FAIL() << testing::PulseServer::kind() << " is not installed (scripts/setup installs it)";
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    decoy.emplace(pulse);
    ASSERT_TRUE(decoy->ok());
    test::write_tone(dir / "long.wav", 660, 1500, 0.4);
  }
  void TearDown() override {
    if (decoy) {
      // What plays there now names the stream that fell back, if it still runs.
      EXPECT_EQ(decoy->heard_ms(), 0) << "the default device played; streams on the server:\n"
                                      << pulse.pactl("list sink-inputs").value_or("(no answer)");
    }
  }
  // Plays a 1.5 s tone of level 0.4 on `device` and records `sink` from just after the play
  // starts.
  std::vector<float> play_and_record(AudioSender& tx, const std::string& device, const std::string& sink) {
    PlayRequest r;
    r.path = dir / "long.wav";
    r.device = device;
    r.on_end = ends.make("long");
    auto played = play_on_audio_thread(tx, std::move(r));
    EXPECT_TRUE(played) << played.error().display();
    if (!played) return {};
    auto rec = pulse.record(sink);
    EXPECT_NE(ends.next(testing::scaled(20s)), "");
    return rec->stop();
  }
  // The loudest 660 Hz level heard.
  double play_and_hear(AudioSender& tx, const std::string& device, const std::string& sink) {
    return testing::tone_peak(play_and_record(tx, device, sink), kRate, 660);
  }

  testing::PulseServer pulse;
  testing::TempDir dir{"qb-pulse-time"};
  std::optional<testing::DecoySink> decoy;
  test::Ends ends;
};

// Opened ahead and then left quiet, the stream lets its sink sleep (PulseAudio's
// module-suspend-on-idle, WirePlumber's suspend-node); the next play wakes it and is heard.
TEST_F(PulseOverTime, AnIdleSinkSuspendsAndTheNextPlayIsHeard) {
  ASSERT_TRUE(pulse.load_null_sink("chosen_out", "Chosen_Out"));
  if (!testing::PulseServer::on_pipewire()) {
    ASSERT_TRUE(pulse.pactl("load-module module-suspend-on-idle timeout=1"));
  }
  AudioThreadOptions opt{make_pulse_layer(), 50ms, 2000ms};
  opt.idle_after = 300ms;
  auto tx = spawn_audio_thread(opt);
  send_prepare(tx, {"Chosen_Out"});
  ASSERT_TRUE(testing::eventually([&] { return pulse.sink_state("chosen_out") == "SUSPENDED"; }, 60s))
      << "the sink stayed " << pulse.sink_state("chosen_out");
  EXPECT_GT(play_and_hear(tx, "Chosen_Out", "chosen_out"), 0.1);
}

// A sink of a format the mixer does not write is played in floats, which the server converts,
// and heard at the level of the file.
TEST_F(PulseOverTime, A24BitSinkPlaysAtTheFilesLevel) {
  ASSERT_TRUE(pulse.load_null_sink("deep_out", "Deep_Out", 2, 48000, "s24le"));
  // pipewire-pulse shows every null sink in floats, whatever it was loaded with: there the case
  // only shows the play heard, PulseAudio shows the sink's own 24 bits.
  auto listed = pulse.pactl("list sinks short");
  ASSERT_TRUE(listed);
  if (!testing::PulseServer::on_pipewire()) {
    ASSERT_NE(listed->find("s24le"), std::string::npos) << *listed;
  }
  auto tx = spawn_audio_thread({make_pulse_layer(), 50ms, 2000ms});
  // At the file's own level: the floats reach the server unscaled. The median over the windows
  // that hold sound leaves out the gaps a stalled scheduler leaves.
  auto heard = play_and_record(tx, "Deep_Out", "deep_out");
  EXPECT_GT(testing::sounding_ms(heard, kRate), 300);
  EXPECT_NEAR(testing::tone_level(heard, kRate, 660), 0.4, 0.05);
  EXPECT_LT(testing::tone_peak(heard, kRate, 660), 0.45);
}

// A play met by the server's restart waits for it and is heard once the server and its device
// are back (the moment is long here: a loaded machine starts a server slowly).
TEST_F(PulseOverTime, APlayMetByARestartIsHeardOnceTheServerIsBack) {
  ASSERT_TRUE(pulse.load_null_sink("chosen_out", "Chosen_Out"));
  test::write_tone(dir / "longer.wav", 660, 5000, 0.4);
  AudioThreadOptions opt{make_pulse_layer(), 50ms, 2000ms};
  opt.server_return = testing::scaled(60s);
  auto tx = spawn_audio_thread(opt);
  send_prepare(tx, {"Chosen_Out"});
  decoy.reset();
  pulse.stop();
  auto played = std::async(std::launch::async, [&] {
    PlayRequest r;
    r.path = dir / "longer.wav";
    r.device = "Chosen_Out";
    r.on_end = ends.make("longer");
    return play_on_audio_thread(tx, std::move(r), 1h, 1h);
  });
  ASSERT_EQ(played.wait_for(100ms), std::future_status::timeout) << "failed while the server was away";
  ASSERT_TRUE(pulse.start()) << pulse.error();
  decoy.emplace(pulse);
  ASSERT_TRUE(decoy->ok());
  ASSERT_TRUE(pulse.load_null_sink("chosen_out", "Chosen_Out"));
  auto rec = pulse.record("chosen_out");
  auto status = played.get();
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_NE(ends.next(testing::scaled(20s)), "");
  auto heard = rec->stop();
  // The recording starts while the play may already be under way.
  EXPECT_GT(testing::sounding_ms(heard, kRate), 1500);
  EXPECT_NEAR(testing::tone_level(heard, kRate, 660), 0.4, 0.05);
}

// A frozen server (SIGSTOP) holds a listing up for the answer limit only, and closing the layer
// (as quitting does) ends a wait at once however long its limit.
TEST_F(PulseOverTime, AFrozenServerEndsEveryWaitAndClosingEndsItAtOnce) {
  auto limited = make_pulse_layer(300ms);
  auto unlimited = make_pulse_layer(std::chrono::hours(1));
  ASSERT_TRUE(limited->devices());  // both connected before the freeze
  ASSERT_TRUE(unlimited->devices());
  ASSERT_EQ(::kill(pulse.pid(), SIGSTOP), 0);

  auto late = std::async(std::launch::async, [&] { return limited->devices(); });
  ASSERT_EQ(late.wait_for(testing::scaled(20s)), std::future_status::ready) << "waited without a deadline";
  auto failed = late.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "PulseAudio: the sound server did not answer");

  auto held = std::async(std::launch::async, [&] { return unlimited->devices(); });
  ASSERT_EQ(held.wait_for(100ms), std::future_status::timeout) << "answered while frozen";
  unlimited->close();
  ASSERT_EQ(held.wait_for(testing::scaled(20s)), std::future_status::ready) << "closing did not end the wait";
  EXPECT_FALSE(held.get());
  EXPECT_FALSE(unlimited->devices()) << "closed for good";
  ::kill(pulse.pid(), SIGCONT);
}

// A stream whose opening met a frozen server fails at the answer limit; once the server thaws it
// must not live on unowned: the server made it meanwhile, and such a stream, kept for the
// connection's life, costs the app and the server for each second of it (a microphone's sound
// still arriving) until a restart. Once a listing is answered (a round trip behind what the
// layer sent before it) the server has made them all: it must then end every one. The short
// limit is retried wherever the server must answer, as a loaded machine may miss it.
TEST_F(PulseOverTime, AStreamOpenedIntoAFreezeIsGoneOnceTheServerThaws) {
  ASSERT_TRUE(pulse.load_null_sink("chosen_out", "Chosen_Out"));
  ASSERT_TRUE(pulse.load_sine_source("mic", 440));
  auto layer = make_pulse_layer(300ms);
  Result<std::vector<DeviceInfo>> all = fail("not listed");
  ASSERT_TRUE(testing::eventually([&] { return (all = layer->devices()).has_value(); }, 20s)) << all.error().display();
  const DeviceInfo* out = find_device(*all, "Chosen_Out", Direction::output);
  auto by_id = std::find_if(all->begin(), all->end(), [](const DeviceInfo& d) { return d.input && d.id == "mic"; });
  const DeviceInfo* mic = by_id == all->end() ? nullptr : &*by_id;
  ASSERT_TRUE(out && mic);
  const StreamFormat f32 = make_format(48000, 2, SampleFormat::f32);
  RenderFn silence = [](void*, std::size_t) {};
  CaptureFn deaf = [](const void*, std::size_t) {};
  auto streams = [&](const std::string& what, const std::string& media_name) {
    auto listed = pulse.pactl("list " + what);
    int n = 0;
    for (auto at = listed ? listed->find(media_name) : std::string::npos; at != std::string::npos;
         at = listed->find(media_name, at + 1))
      ++n;
    return n;
  };

  ASSERT_EQ(::kill(pulse.pid(), SIGSTOP), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(layer->open_output(*out, f32, silence, nullptr)) << "opened while frozen";
    EXPECT_FALSE(layer->open_input(*mic, f32, deaf, nullptr)) << "opened while frozen";
  }
  ASSERT_EQ(::kill(pulse.pid(), SIGCONT), 0);
  ASSERT_TRUE(testing::eventually([&] { return layer->devices().has_value(); }, 20s));
  // PipeWire ends a stream's node a moment after it answers the disconnection.
  EXPECT_TRUE(testing::eventually([&] { return streams("sink-inputs", "\"Quibbet playback\"") == 0; }, 20s))
      << streams("sink-inputs", "\"Quibbet playback\"") << " playback streams left on the server";
  EXPECT_TRUE(testing::eventually([&] { return streams("source-outputs", "\"Quibbet capture\"") == 0; }, 20s))
      << streams("source-outputs", "\"Quibbet capture\"") << " capture streams left on the server";

  // The layer still opens streams as before.
  std::unique_ptr<Stream> opened;
  ASSERT_TRUE(testing::eventually(
      [&] {
        if (auto o = layer->open_input(*mic, f32, deaf, nullptr)) opened = std::move(*o);
        return opened != nullptr;
      },
      20s));
  EXPECT_TRUE(testing::eventually([&] { return streams("source-outputs", "\"Quibbet capture\"") == 1; }, 20s))
      << streams("source-outputs", "\"Quibbet capture\"") << " capture streams, one opened";
}

}  // namespace
}  // namespace qb::audio
