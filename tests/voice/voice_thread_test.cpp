#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "fakes/device_layer.hpp"
#include "log/log.hpp"
#include "testing/eventually.hpp"
#include "testing/time_scale.hpp"
#include "voice/voice.hpp"

namespace qb::voice {
namespace {

using audio::Direction;
using audio::make_format;
using audio::SampleFormat;
using namespace std::chrono_literals;
using StatusPair = std::pair<std::string, std::string>;

class VoiceThreadTest : public ::testing::Test {
 protected:
  VoiceThreadTest() {
    layer->add("vout", "Voice_Out", Direction::output, make_format(48000, 2, SampleFormat::f32));
    layer->add("mic", "Mic", Direction::input, make_format(48000, 1, SampleFormat::f32));
    layer->add("mic2", "Headset Mic", Direction::input, make_format(48000, 1, SampleFormat::i16));
    layer->set_default(Direction::input, "mic");
    auto [tx, rx] = rt::unbounded<StatusPair>();
    status_tx = std::make_shared<rt::QueueSender<StatusPair>>(std::move(tx));
    status_rx = std::make_unique<rt::QueueReceiver<StatusPair>>(std::move(rx));
  }
  void start(std::function<void(VoiceOptions&)> tune = nullptr) {
    VoiceOptions o;
    o.layer = layer;
    o.settings = [this] {
      std::lock_guard g(mu);
      return settings;
    };
    o.set_status = [tx = status_tx](std::string s, std::string d) { (void)tx->send({std::move(s), std::move(d)}); };
    o.wait = 20ms;
    if (tune) tune(o);
    voice = spawn_voice_thread(std::move(o));
    ASSERT_TRUE(voice);
  }
  void set(std::function<void(VoiceSettings&)> f) {
    {
      std::lock_guard g(mu);
      f(settings);
    }
    (void)voice->sender().send(SettingsChanged{});
  }
  std::optional<StatusPair> next(std::chrono::milliseconds limit = 2s) {
    auto r = status_rx->recv(limit);
    if (auto* p = std::get_if<StatusPair>(&r)) return *p;
    return std::nullopt;
  }
  void enable(std::optional<std::string> mic = std::nullopt) {
    set([&](VoiceSettings& s) {
      s.enabled = true;
      s.output_device = "Voice_Out";
      s.mic_device = mic;
    });
  }
  // The level the output carries after the microphone captured `level`.
  float pass(float level, const std::string& mic = "mic") {
    layer->capture(mic, std::vector<float>(480, level));
    auto out = layer->render("vout", 240);
    return out.empty() ? -1.0f : out[2 * 200];
  }

  std::shared_ptr<audio::FakeDeviceLayer> layer = std::make_shared<audio::FakeDeviceLayer>();
  std::mutex mu;
  VoiceSettings settings{
      .enabled = false, .output_device = std::nullopt, .mic_device = std::nullopt, .mic_volume = 1.0f};
  std::shared_ptr<rt::QueueSender<StatusPair>> status_tx;
  std::unique_ptr<rt::QueueReceiver<StatusPair>> status_rx;
  std::unique_ptr<VoiceChat> voice;
};

TEST_F(VoiceThreadTest, StaysOffSilentlyUntilAskedForAnOutput) {
  start();
  set([](VoiceSettings& s) { s.enabled = true; });  // no output device: still off
  EXPECT_FALSE(next(150ms));
  EXPECT_EQ(layer->open_streams("mic"), 0u);
}

TEST_F(VoiceThreadTest, ConnectsPassesTheMicrophoneAndFollowsTheGain) {
  start();
  enable();
  EXPECT_EQ(next(), StatusPair("connected", "Mic -> Voice_Out"));
  EXPECT_FLOAT_EQ(pass(0.25f), 0.25f);
  bool named = false;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string n;
    std::getline(comm, n);
    named = named || n == "trune-voice";
  }
  EXPECT_TRUE(named);
  set([](VoiceSettings& s) { s.mic_volume = 0.0f; });
  std::this_thread::yield();
  qb::testing::eventually([&] { return pass(0.25f) == 0.0f; }, 2s, 0ms);
  EXPECT_EQ(pass(0.25f), 0.0f);
  set([](VoiceSettings& s) { s.mic_volume = 5.0f; });  // held at 2
  qb::testing::eventually([&] { return pass(0.25f) == 0.5f; }, 2s, 0ms);
  EXPECT_EQ(pass(0.25f), 0.5f);
  EXPECT_FALSE(next(100ms));  // a gain change neither restarts nor republishes
  EXPECT_EQ(layer->open_streams("vout"), 1u);

  set([](VoiceSettings& s) { s.enabled = false; });
  EXPECT_EQ(next(), StatusPair("off", ""));
  EXPECT_EQ(layer->open_streams("vout"), 0u);
  EXPECT_EQ(layer->open_streams("mic"), 0u);
}

TEST_F(VoiceThreadTest, ReportsWhatIsMissingAndReconnects) {
  start();
  layer->remove("vout");
  enable();
  EXPECT_EQ(next(), StatusPair("error", "output device 'Voice_Out' is not connected"));
  EXPECT_FALSE(next(100ms));  // the same failure is published once
  layer->add("vout", "Voice_Out", Direction::output);
  EXPECT_EQ(next(), StatusPair("connected", "Mic -> Voice_Out"));
  layer->remove("vout");
  EXPECT_EQ(next(), StatusPair("error", "output device 'Voice_Out' is not connected"));

  layer->add("vout", "Voice_Out", Direction::output);
  enable("Missing Mic");
  EXPECT_EQ(next(), StatusPair("error", "microphone 'Missing Mic' is not connected"));
  enable("Headset Mic");
  EXPECT_EQ(next(), StatusPair("connected", "Headset Mic -> Voice_Out"));
  EXPECT_NEAR(pass(0.5f, "mic2"), 0.5f, 1e-4);

  enable();
  EXPECT_EQ(next(), StatusPair("connected", "Mic -> Voice_Out"));
  layer->set_default(Direction::input, "mic2");  // the default microphone changed: follow it
  EXPECT_EQ(next(), StatusPair("connected", "Headset Mic -> Voice_Out"));
  layer->set_default(Direction::input, std::nullopt);
  EXPECT_EQ(next(), StatusPair("error", "no microphone is connected"));
}

// The microphone came back and is the default, but the connection the layer holds still says
// there is none (a sound server that kept it stale for that connection): the link is made with
// the default a new connection is told, and kept while the held connection stays stale.
TEST_F(VoiceThreadTest, AMicrophoneTheHeldConnectionMissesIsFoundAskingAnew) {
  layer->miss_default(Direction::input, true);
  start();
  enable();
  EXPECT_EQ(next(), StatusPair("connected", "Mic -> Voice_Out"));
  const std::size_t opened = layer->streams_opened();
  // Looks again, at its own wait and at device events: the link stands.
  for (int i = 0; i < 5; ++i) {
    layer->tell_change();
    EXPECT_NEAR(pass(0.5f), 0.5f, 1e-4);
  }
  const auto looked = layer->list_calls();
  ASSERT_TRUE(testing::eventually([&] { return layer->list_calls() > looked + 4; }));
  EXPECT_EQ(layer->streams_opened(), opened) << "the link was made again and again";
  EXPECT_FALSE(next(100ms));
}

TEST_F(VoiceThreadTest, UnsupportedFormatsAndOpenFailures) {
  layer->add("odd", "Odd Mic", Direction::input, make_format(48000, 1, SampleFormat::other));
  layer->add("odd_out", "Odd Out", Direction::output, [] {
    auto f = make_format(48000, 2, SampleFormat::other);
    f.name = "i24";
    return f;
  }());
  start();
  auto odd = make_format(48000, 1, SampleFormat::other);
  odd.name = "i8";
  layer->remove("odd");
  layer->add("odd", "Odd Mic", Direction::input, odd);
  enable("Odd Mic");
  EXPECT_EQ(next(), StatusPair("error", "unsupported microphone sample format i8"));
  set([](VoiceSettings& s) {
    s.mic_device = std::nullopt;
    s.output_device = "Odd Out";
  });
  EXPECT_EQ(next(), StatusPair("error", "unsupported output sample format i24"));
  layer->fail_open("device busy");
  enable();
  // What the Sound tab shows: a step a Linux user can take.
  EXPECT_EQ(next(), StatusPair("error",
                               "microphone unavailable (check that it is connected and that PulseAudio or PipeWire "
                               "lets Quibbet record): device busy"));
  layer->fail_open(std::nullopt);
  layer->remove("mic");
  layer->add("mic", "Mic", Direction::input, qb::fail("no format"));
  enable("Mic");
  EXPECT_EQ(next(), StatusPair("error", std::string(kMicUnavailable) + ": no format"));
}

TEST_F(VoiceThreadTest, AFailedStreamIsReopenedAndOldFailuresIgnored) {
  log::Capture cap;
  start();
  enable();
  EXPECT_EQ(next(), StatusPair("connected", "Mic -> Voice_Out"));
  (void)voice->sender().send(StreamFailed{"stale", 0});  // an older link's failure
  EXPECT_FALSE(next(100ms));
  layer->break_streams("vout", "stream failed: Entity killed");
  EXPECT_EQ(next(), StatusPair("error", "stream failed: Entity killed"));
  EXPECT_TRUE(cap.contains(log::Level::warn, "voice chat stream failed: stream failed: Entity killed"));
  EXPECT_EQ(next(), StatusPair("connected", "Mic -> Voice_Out"));
}

// The layer's events bring a device back at once: the look-again is an hour away here.
TEST_F(VoiceThreadTest, FollowsTheLayersDeviceEvents) {
  start([](VoiceOptions& o) {
    o.wait = 1h;
    o.retry_gap = 1ms;
  });
  layer->remove("vout");
  enable();
  EXPECT_EQ(next(), StatusPair("error", "output device 'Voice_Out' is not connected"));
  layer->add("vout", "Voice_Out", Direction::output);
  layer->tell_change();
  EXPECT_EQ(next(), StatusPair("connected", "Mic -> Voice_Out"));

  layer->remove("mic");  // the microphone unplugged: its stream fails, then the server tells
  layer->break_streams("mic", "stream failed: Entity killed");
  layer->tell_change();
  std::optional<StatusPair> st;
  do st = next();
  while (st && st->second != "no microphone is connected");
  ASSERT_TRUE(st);
  layer->add("mic", "Mic", Direction::input, make_format(48000, 1, SampleFormat::f32));
  layer->tell_change();
  EXPECT_EQ(next(), StatusPair("connected", "Mic -> Voice_Out"));
  EXPECT_FLOAT_EQ(pass(0.25f), 0.25f);
}

// A device event that brings back what a failed link lacked ends its gap at once (both the gap
// and the look-again are an hour here); other events (a server that is gone tells of every failed
// attempt with one) leave the gap as it is.
TEST_F(VoiceThreadTest, ADeviceEventEndsTheGapOnlyWhenItBringsWhatTheLinkLacked) {
  start([&](VoiceOptions& o) {
    o.wait = 1h;
    o.retry_gap = 1h;
  });
  layer->fail_listing("Connection refused");
  enable();
  EXPECT_EQ(next(), StatusPair("error", "listing output devices: Connection refused"));
  // The server back without the output: an event that brings nothing the link lacked leaves the
  // gap as it is (an attempt would now say the output is missing).
  layer->fail_listing(std::nullopt);
  layer->remove("vout");
  for (int i = 0; i < 20; ++i) layer->tell_change();
  EXPECT_FALSE(next(200ms)) << "tried again before its gap";
  layer->add("vout", "Voice_Out", Direction::output);
  layer->tell_change();
  EXPECT_EQ(next(), StatusPair("connected", "Mic -> Voice_Out"));
}

// A failed link is tried again after its doubling gap, not at the look-again: a device back with
// no event is found once the gap is over, not before. A made link starts the gap afresh: after
// many failures (the gap grown to 4096 minutes), a link that is made and then fails is tried again
// after the first gap. The gaps run on the test's clock, each wake-up a poke of the thread; which
// device is missing alternates, so that every attempt says so in the status.
TEST_F(VoiceThreadTest, AFailedLinkIsTriedAgainAfterItsGapWhichALinkMadeResets) {
  constexpr auto gap = std::chrono::milliseconds(1min);
  constexpr auto ever = std::chrono::milliseconds(10000h);  // the look-again and the gap's cap
  std::mutex clock_mu;
  auto clock = std::chrono::steady_clock::now();
  start([&](VoiceOptions& o) {
    o.wait = ever;
    o.retry_gap = gap;
    o.now = [&] {
      std::lock_guard g(clock_mu);
      return clock;
    };
  });
  auto advance = [&](std::chrono::milliseconds by) {
    {
      std::lock_guard g(clock_mu);
      clock += by;
    }
    (void)voice->sender().send(SettingsChanged{});
  };
  const StatusPair no_output("error", "output device 'Voice_Out' is not connected");
  const StatusPair no_mic("error", "no microphone is connected");
  const StatusPair connected("connected", "Mic -> Voice_Out");
  bool output_missing = true;
  auto swap_missing = [&] {
    output_missing = !output_missing;
    if (output_missing) {
      layer->remove("vout");
      layer->set_default(Direction::input, "mic");
    } else {
      layer->add("vout", "Voice_Out", Direction::output);
      layer->set_default(Direction::input, std::nullopt);
    }
    return output_missing ? no_output : no_mic;
  };

  layer->remove("vout");
  enable();
  ASSERT_EQ(next(), no_output);
  StatusPair want = swap_missing();  // silently: no event
  advance(gap - 1s);
  EXPECT_FALSE(next(200ms)) << "tried again before its gap";
  advance(1s);
  ASSERT_EQ(next(), want);
  for (int failed = 2; failed < 12; ++failed) {  // each failure doubles the gap
    want = swap_missing();
    advance(ever);
    ASSERT_EQ(next(), want) << failed;
  }
  layer->set_default(Direction::input, "mic");  // both back
  advance(ever);
  ASSERT_EQ(next(), connected);

  layer->remove("vout");
  layer->break_streams("vout", "stream failed: Entity killed");
  ASSERT_EQ(next(), StatusPair("error", "stream failed: Entity killed"));
  advance(gap);
  ASSERT_EQ(next(), no_output);
  layer->add("vout", "Voice_Out", Direction::output);  // silently again
  advance(gap);
  EXPECT_EQ(next(qb::testing::scaled(20s)), connected) << "waited the gap of before the link was made";
}

TEST(VoiceForwarder, WakesTheThreadOnEverySettingsChange) {
  rt::Runtime runtime(1, 1);
  auto settings = std::make_unique<rt::WatchSender<VoiceSettings>>(VoiceSettings{});
  auto [tx, rx] = rt::unbounded<VoiceMessage>();
  voice_chat_task(runtime,
                  audio::feed_from_watch<VoiceSettings, VoiceSettings>(settings->subscribe(),
                                                                       [](const VoiceSettings& s) { return s; }),
                  tx);
  EXPECT_TRUE(std::holds_alternative<rt::Empty>(rx.recv(100ms)));  // the current value counts as seen
  VoiceSettings on{};
  on.enabled = true;
  settings->send(on);
  auto got = rx.recv(2s);
  ASSERT_TRUE(std::holds_alternative<VoiceMessage>(got));
  EXPECT_TRUE(std::holds_alternative<SettingsChanged>(std::get<VoiceMessage>(got)));
}

}  // namespace
}  // namespace qb::voice
