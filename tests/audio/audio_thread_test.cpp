#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <optional>
#include <set>

#include "audio/audio_thread.hpp"
#include "audio/helpers.hpp"
#include "audio/mixer.hpp"
#include "audio/sources.hpp"
#include "fakes/device_layer.hpp"
#include "log/log.hpp"
#include "testing/eventually.hpp"
#include "testing/pulse.hpp"
#include "testing/temp.hpp"
#include "testing/time_scale.hpp"

namespace qb::audio {
namespace {

using namespace std::chrono_literals;

class AudioThreadTest : public ::testing::Test {
 protected:
  AudioThreadTest() {
    layer->add("speakers", "Speakers", Direction::output);
    layer->add("cable", "CABLE Input", Direction::output, make_format(44100, 1, SampleFormat::i16));
    layer->add("mic", "Mic", Direction::input);
    layer->set_default(Direction::output, "speakers");
    tone = test::write_tone(dir / "tone.wav", 880, 200);
  }
  AudioSender spawn(std::chrono::milliseconds check = 2000ms) { return spawn_audio_thread({layer, 5ms, check}); }
  PlayRequest req(std::optional<std::string> device = std::nullopt, std::optional<std::string> id = std::nullopt) {
    PlayRequest r;
    r.path = tone;
    r.device = std::move(device);
    r.play_id = std::move(id);
    return r;
  }
  // Renders until the sound on `id` has been pulled to its end.
  void render_all(const std::string& id, std::size_t frames = 48000) { layer->render(id, frames); }

  std::shared_ptr<FakeDeviceLayer> layer = std::make_shared<FakeDeviceLayer>();
  testing::TempDir dir;
  std::filesystem::path tone;
  test::Ends ends;
};

TEST_F(AudioThreadTest, PlaysOnTheDeviceAndRunsTheEndCallbackOnceOnItsOwnThread) {
  auto tx = spawn();
  auto r = req("CABLE Input", "p1");
  r.volume = 0.5f;
  r.on_end = ends.make("p1");
  ASSERT_TRUE(play_on_audio_thread(tx, std::move(r)));
  auto out = layer->render("cable", 4410);  // i16 mono at 44.1 kHz: the device's own format
  ASSERT_EQ(out.size(), 4410u);
  EXPECT_NEAR(test::goertzel(out, 1, 100, 44100, 880), 0.25, 0.01);
  EXPECT_EQ(ends.next(100ms), "");  // still playing
  render_all("cable");
  EXPECT_EQ(ends.next(), "p1@trune-audio-end");
  EXPECT_EQ(ends.next(200ms), "");

  bool named = false;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string n;
    std::getline(comm, n);
    named = named || n == "trune-audio";
  }
  EXPECT_TRUE(named);
}

// A sound server that restarts refuses every call for a moment: a play met by that waits for its
// return and plays whole; past the moment it fails, told; a device the server lists as missing
// fails at once, however long the moment.
TEST_F(AudioThreadTest, APlayWaitsAMomentForTheSoundServerToReturn) {
  auto spawn_waiting = [&](std::chrono::milliseconds moment) {
    AudioThreadOptions o{layer, 5ms, 2000ms};
    o.server_return = moment;
    o.server_retry = 1ms;
    return spawn_audio_thread(std::move(o));
  };
  auto tx = spawn_waiting(1h);
  std::atomic<int> asked{0};
  layer->fail_listing("PulseAudio: Connection refused");
  layer->on_list([&] {
    if (++asked == 3) layer->fail_listing(std::nullopt);  // back on the third look
  });
  auto r = req("Speakers", "p1");
  r.on_end = ends.make("p1");
  ASSERT_TRUE(play_on_audio_thread(tx, std::move(r), 1h, 1h));
  EXPECT_EQ(asked.load(), 3);
  auto out = layer->render("speakers", 4800);
  EXPECT_NEAR(test::goertzel(out, 2, 0, 48000, 880), 0.5, 0.02);  // the tone, whole
  layer->on_list(nullptr);

  auto short_tx = spawn_waiting(30ms);
  layer->fail_listing("PulseAudio: Connection refused");
  auto gone = play_on_audio_thread(short_tx, req("Speakers"), 1h, 1h);
  ASSERT_FALSE(gone);
  // Told as the server's absence, the server's own words kept as its cause.
  EXPECT_EQ(gone.error().display(),
            "the sound server was away: listing output devices: PulseAudio: Connection refused");
  layer->fail_listing(std::nullopt);

  // Were a missing device given the moment, the caller would give up first and say so.
  auto missing = play_on_audio_thread(tx, req("Headphones"), 10s, 10s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "output device 'Headphones' is not connected");
}

// A loaded machine can stretch the server's moment past the caller's first reply limit: a play the
// thread holds for the server keeps its caller waiting for the thread's answer (it plays, or is told
// as the server's absence), not told that the audio output did not respond. Here the first reply
// limit is a third of the moment, and the server comes back half a limit after it.
TEST_F(AudioThreadTest, APlayHeldForTheSoundServerOutlastsTheFirstReplyLimit) {
  const std::chrono::milliseconds reply = qb::testing::scaled(500ms);
  AudioThreadOptions o{layer, 5ms, 2000ms};
  o.server_return = 3 * reply;
  o.server_retry = 5ms;
  auto tx = spawn_audio_thread(std::move(o));

  layer->fail_listing("PulseAudio: Connection refused");
  auto away = play_on_audio_thread(tx, req("Speakers"), reply, 1h);
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().display(),
            "the sound server was away: listing output devices: PulseAudio: Connection refused");

  std::optional<std::chrono::steady_clock::time_point> first_look;
  layer->on_list([&] {
    const auto now = std::chrono::steady_clock::now();
    if (!first_look) first_look = now;
    if (now - *first_look >= reply + reply / 2) layer->fail_listing(std::nullopt);
  });
  auto back = play_on_audio_thread(tx, req("Speakers"), reply, 1h);
  EXPECT_TRUE(back) << back.error().display();
  layer->on_list(nullptr);
  auto out = layer->render("speakers", 4800);
  EXPECT_NEAR(test::goertzel(out, 2, 0, 48000, 880), 0.5, 0.02);
}

// Plays queued behind one that waits for the sound server wait alike: though the thread reaches
// them only once the first is done, their callers wait past the first reply limit, and each is
// heard once the server is back. The server comes back half a reply limit after the queued plays'
// own limits.
TEST_F(AudioThreadTest, PlaysQueuedBehindOneThatWaitsAreHeldAlike) {
  const std::chrono::milliseconds reply = qb::testing::scaled(500ms);
  AudioThreadOptions o{layer, 5ms, 2000ms};
  o.server_return = 4 * reply;
  o.server_retry = 5ms;
  auto tx = spawn_audio_thread(std::move(o));

  layer->fail_listing("PulseAudio: Connection refused");
  std::atomic<bool> waiting{false};
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> back_at;
  layer->on_list([&] {
    waiting = true;
    std::lock_guard g(mu);
    if (back_at && std::chrono::steady_clock::now() >= *back_at) layer->fail_listing(std::nullopt);
  });
  auto ask = [&](double freq) {
    auto r = req("Speakers");
    r.path = test::write_tone(dir / fmt::format("t{}.wav", freq), freq, 200);
    return std::async(std::launch::async, [&tx, r = std::move(r), reply]() mutable {
      return play_on_audio_thread(tx, std::move(r), reply, 1h);
    });
  };
  auto first = ask(440);
  ASSERT_TRUE(testing::eventually([&] { return waiting.load(); }));
  const auto queued_at = std::chrono::steady_clock::now();
  auto second = ask(660), third = ask(1000);
  {
    std::lock_guard g(mu);
    back_at = queued_at + reply + reply / 2;
  }
  for (auto* f : {&first, &second, &third}) {
    auto st = f->get();
    EXPECT_TRUE(st) << st.error().display();
  }
  layer->on_list(nullptr);
  auto out = layer->render("speakers", 48000);
  std::vector<float> left;
  for (std::size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
  for (double freq : {440.0, 660.0, 1000.0})
    EXPECT_GT(testing::tone_peak(left, 48000, freq), 0.4) << freq << " Hz unheard";
}

// A held play whose caller was told it failed (its whole answer limit passed) is never heard,
// though the server comes back: neither the one that waited nor one queued behind it.
TEST_F(AudioThreadTest, AHeldPlayToldAsFailedNeverStarts) {
  AudioThreadOptions o{layer, 5ms, 2000ms};
  o.server_return = 1h;
  o.server_retry = 5ms;
  auto tx = spawn_audio_thread(std::move(o));

  layer->fail_listing("PulseAudio: Connection refused");
  std::atomic<bool> waiting{false};
  layer->on_list([&] { waiting = true; });
  const std::chrono::milliseconds reply = qb::testing::scaled(200ms);
  auto ask_told = [&](const std::string& tag) {
    auto r = req("Speakers", tag);
    r.on_end = ends.make(tag);
    return std::async(std::launch::async, [&tx, r = std::move(r), reply]() mutable {
      return play_on_audio_thread(tx, std::move(r), reply, reply + 1s);
    });
  };
  auto waited = ask_told("waited");
  ASSERT_TRUE(testing::eventually([&] { return waiting.load(); }));
  auto queued = ask_told("queued");
  for (auto* f : {&waited, &queued}) {
    auto st = f->get();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("audio output did not answer within")) << st.error().display();
  }
  layer->on_list(nullptr);
  layer->fail_listing(std::nullopt);

  auto r = req("Speakers", "later");
  r.path = test::write_tone(dir / "low.wav", 440, 200);
  ASSERT_TRUE(play_on_audio_thread(tx, std::move(r)));  // answered after the two were settled
  auto out = layer->render("speakers", 48000);
  std::vector<float> left;
  for (std::size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
  EXPECT_LT(testing::tone_peak(left, 48000, 880), 0.05) << "a play told as failed was heard";
  EXPECT_GT(testing::tone_peak(left, 48000, 440), 0.4);
  EXPECT_EQ(ends.next(200ms), "") << "a play told as failed ran its end";
}

TEST_F(AudioThreadTest, TwoPlaysMixAndTheDefaultSharesTheNamedStream) {
  auto tx = spawn();
  auto other = test::write_tone(dir / "low.wav", 440, 200);
  ASSERT_TRUE(play_on_audio_thread(tx, req()));
  auto r = req("Speakers");
  r.path = other;
  ASSERT_TRUE(play_on_audio_thread(tx, std::move(r)));
  EXPECT_EQ(layer->open_streams("speakers"), 1u);
  // Judged once both sound: the second may start as far after the first as it was asked.
  auto out = layer->render("speakers", 9600);
  out.erase(out.begin(), out.begin() + 2 * 4800);
  EXPECT_NEAR(test::goertzel(out, 2, 0, 48000, 880), 0.5, 0.03);
  EXPECT_NEAR(test::goertzel(out, 2, 1, 48000, 440), 0.5, 0.03);
}

// Streams opened ahead play nothing until a play comes, which then needs no stream of its own;
// a device not listed, or one already open, opens nothing.
TEST_F(AudioThreadTest, PreparedStreamsWaitSilentForTheirFirstPlay) {
  auto tx = spawn();
  send_prepare(tx, {"CABLE Input", "Speakers", "Gone", "CABLE Input"});
  ASSERT_TRUE(testing::eventually([&] { return layer->open_streams("speakers") == 1; }));
  EXPECT_EQ(layer->open_streams("cable"), 1u);
  auto silent = layer->render("cable", 4410);
  ASSERT_EQ(silent.size(), 4410u) << "started, not only opened";
  EXPECT_LT(test::goertzel(silent, 1, 0, 44100, 880), 0.001);

  send_prepare(tx, {"CABLE Input"});
  ASSERT_TRUE(play_on_audio_thread(tx, req("CABLE Input")));
  EXPECT_EQ(layer->open_streams("cable"), 1u);
  EXPECT_NEAR(test::goertzel(layer->render("cable", 4410), 1, 100, 44100, 880), 0.5, 0.02);
}

// A quiet stream lets its device sleep: paused once idle, resumed by the next play, which is
// heard on the same stream; a device no longer prepared has its stream closed.
TEST_F(AudioThreadTest, QuietStreamsPauseAndStreamsNoLongerPreparedClose) {
  AudioThreadOptions opt{layer, 5ms, 2000ms};
  opt.idle_after = 50ms;
  auto tx = spawn_audio_thread(opt);
  send_prepare(tx, {"CABLE Input", "Speakers"});
  ASSERT_TRUE(testing::eventually([&] { return layer->open_streams("speakers") == 1; }));
  ASSERT_TRUE(testing::eventually([&] { return layer->render("cable", 441).empty(); })) << "never paused";
  EXPECT_EQ(layer->open_streams("cable"), 1u);

  ASSERT_TRUE(play_on_audio_thread(tx, req("CABLE Input")));
  EXPECT_EQ(layer->open_streams("cable"), 1u);
  EXPECT_NEAR(test::goertzel(layer->render("cable", 4410), 1, 100, 44100, 880), 0.5, 0.02);
  render_all("cable");  // the play ends: nothing keeps the stream open

  send_prepare(tx, {"Speakers"});
  ASSERT_TRUE(testing::eventually([&] { return layer->open_streams("cable") == 0; })) << "kept open";
  EXPECT_EQ(layer->open_streams("speakers"), 1u);
  send_prepare(tx, {});  // the monitor turned off, nothing else chosen
  ASSERT_TRUE(testing::eventually([&] { return layer->open_streams("speakers") == 0; })) << "kept open";
}

// A device of a format the mixer cannot write (24-bit) is given floats, which the server converts.
TEST_F(AudioThreadTest, ADeviceOfAnotherSampleFormatPlaysFloats) {
  layer->add("deep", "Deep", Direction::output, make_format(48000, 2, SampleFormat::other));
  auto tx = spawn();
  ASSERT_TRUE(play_on_audio_thread(tx, req("Deep")));
  auto f = layer->stream_format("deep");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->format, SampleFormat::f32);
  EXPECT_NEAR(test::goertzel(layer->render("deep", 4800), 2, 100, 48000, 880), 0.5, 0.02);
}

TEST_F(AudioThreadTest, StopByIdEndsEveryMatchAndStopAllEndsTheRest) {
  auto tx = spawn();
  for (auto [tag, id] : std::vector<std::pair<std::string, std::string>>{{"a", "x"}, {"b", "x"}, {"c", "y"}}) {
    auto r = req(std::nullopt, id);
    r.on_end = ends.make(tag);
    ASSERT_TRUE(play_on_audio_thread(tx, std::move(r)));
  }
  send_stop(tx, "nobody");
  send_stop(tx, "x");
  std::set<std::string> got = {ends.next(), ends.next()};
  EXPECT_EQ(got, (std::set<std::string>{"a@trune-audio-end", "b@trune-audio-end"}));
  EXPECT_EQ(ends.next(100ms), "");
  send_stop_all(tx);
  EXPECT_EQ(ends.next(), "c@trune-audio-end");
  send_stop_all(tx);  // nothing playing: nothing happens, the stream stays
  EXPECT_EQ(ends.next(100ms), "");
  EXPECT_EQ(layer->open_streams("speakers"), 1u);
  auto silent = layer->render("speakers", 480);
  EXPECT_EQ(*std::max_element(silent.begin(), silent.end()), 0.0f);
}

TEST_F(AudioThreadTest, FailedPlaysAnswerTheirErrorAndNeverRunTheCallback) {
  auto tx = spawn();
  std::filesystem::create_directory(dir / "folder");
  testing::write_file(dir / "text.txt", "hello");
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> device;
    std::function<void()> setup;
    std::string error;
  };
  std::vector<Case> cases = {
      {dir / "folder", std::nullopt, nullptr, "audio file not found: " + (dir / "folder").string()},
      {dir / "none.wav", std::nullopt, nullptr, "audio file not found: " + (dir / "none.wav").string()},
      {dir / "text.txt", std::nullopt, nullptr, "playing " + (dir / "text.txt").string()},
      {tone, "speakers", nullptr, "output device 'speakers' is not connected"},
      {tone, "Mic", nullptr, "output device 'Mic' is not connected"},
      {tone, "Nowhere", nullptr, "output device 'Nowhere' is not connected"},
      {tone, std::nullopt, [&] { layer->set_default(Direction::output, std::nullopt); },
       "no output device is connected"},
      {tone, std::nullopt, [&] { layer->fail_listing("server gone"); }, "the sound server was away"},
      {tone, "Odd",
       [&] {
         layer->fail_listing(std::nullopt);
         layer->add("odd", "Odd", Direction::output, fail("format unreadable"));
       },
       "opening output device 'Odd'"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.setup) c.setup();
    PlayRequest r;
    r.path = c.path;
    r.device = c.device;
    r.on_end = ends.make("never");
    auto st = play_on_audio_thread(tx, std::move(r));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
  }
  EXPECT_EQ(ends.next(200ms), "");
}

TEST_F(AudioThreadTest, ACallerThatGivesUpFirstGetsNoPlay) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  layer->on_list([&] {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return release; });
  });
  auto tx = spawn();
  auto r = req(std::nullopt, "late");
  r.on_end = ends.make("late");
  auto st = play_on_audio_thread(tx, std::move(r), 50ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "audio output did not respond");
  {
    std::lock_guard g(mu);
    release = true;
  }
  cv.notify_all();
  layer->on_list(nullptr);
  ASSERT_TRUE(play_on_audio_thread(tx, req()));  // the thread went on
  auto out = layer->render("speakers", 9600);
  EXPECT_NEAR(test::goertzel(out, 2, 0, 48000, 880), 0.5, 0.03);  // one sound, not two
  send_stop(tx, "late");
  EXPECT_EQ(ends.next(200ms), "");
}

TEST_F(AudioThreadTest, AnEmptyWindowEndsAtOnce) {
  auto tx = spawn();
  auto r = req();
  r.start_ms = 150;
  r.end_ms = 100;
  r.on_end = ends.make("empty");
  ASSERT_TRUE(play_on_audio_thread(tx, std::move(r)));
  layer->render("speakers", 16);
  EXPECT_EQ(ends.next(), "empty@trune-audio-end");
}

TEST_F(AudioThreadTest, AVanishedDeviceEndsItsPlaysAndClosesItsStream) {
  log::Capture cap;
  auto tx = spawn(20ms);
  auto r = req("CABLE Input");
  r.on_end = ends.make("cable");
  ASSERT_TRUE(play_on_audio_thread(tx, std::move(r)));
  layer->remove("cable");
  EXPECT_EQ(ends.next(), "cable@trune-audio-end");
  auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(1s);
  while (layer->open_streams("cable") != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(cap.contains(log::Level::info, "output device CABLE Input disconnected, closing its stream"));
  EXPECT_EQ(layer->open_streams("cable"), 0u);
  auto again = play_on_audio_thread(tx, req("CABLE Input"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "output device 'CABLE Input' is not connected");
}

TEST_F(AudioThreadTest, ABrokenStreamEndsItsPlaysAndIsOpenedAgain) {
  log::Capture cap;
  auto tx = spawn();
  auto r = req("Speakers");
  r.on_end = ends.make("broken");
  ASSERT_TRUE(play_on_audio_thread(tx, std::move(r)));
  layer->break_streams("speakers", "stream failed: Connection terminated");
  EXPECT_EQ(ends.next(), "broken@trune-audio-end");
  auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(1s);
  while (layer->open_streams("speakers") != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(cap.contains(log::Level::warn,
                           "output device Speakers failed, closing its stream: stream failed: Connection terminated"));
  ASSERT_TRUE(play_on_audio_thread(tx, req("Speakers")));
  EXPECT_EQ(layer->open_streams("speakers"), 1u);
}

// A server that froze can leave a stream it never asks for sound again: once it has asked nothing
// for the limit while a sound waits, the stream is opened afresh and the sound goes on there from
// where it stood, neither lost nor begun again, and ends. At the limit's real value too.
TEST_F(AudioThreadTest, AStreamItsServerStopsAskingIsOpenedAgainAndItsSoundGoesOn) {
  for (auto limit : {100ms, AudioThreadOptions{}.stall_after}) {
    SCOPED_TRACE(limit.count());
    log::Capture cap;
    AudioThreadOptions opt{layer, 5ms, 2000ms};
    opt.stall_after = limit;
    auto tx = spawn_audio_thread(opt);
    auto r = req("Speakers", "p");
    r.on_end = ends.make("p");
    ASSERT_TRUE(play_on_audio_thread(tx, std::move(r)));
    // 200 ms of tone at 48 kHz: the first half is heard, then the server asks nothing more.
    EXPECT_NEAR(test::goertzel(layer->render("speakers", 4800), 2, 0, 48000, 880), 0.5, 0.02);
    ASSERT_TRUE(testing::eventually([&] {
      return cap.contains(log::Level::warn, "output device Speakers stopped asking for sound, opening it again");
    })) << "the stalled stream was kept";
    // The log line comes as the old stream closes: the new one opens a moment later.
    ASSERT_TRUE(testing::eventually([&] { return layer->open_streams("speakers") == 1; }));
    auto rest = layer->render("speakers", 9600);
    EXPECT_NEAR(test::goertzel({rest.begin(), rest.begin() + 2 * 4700}, 2, 0, 48000, 880), 0.5, 0.03)
        << "the rest of the sound lost";
    EXPECT_LT(test::goertzel({rest.begin() + 2 * 4900, rest.end()}, 2, 0, 48000, 880), 0.02) << "the sound began again";
    EXPECT_EQ(ends.next(), "p@trune-audio-end");
  }
}

TEST_F(AudioThreadTest, AStoppedThreadRefusesPlaysAndStopsWarn) {
  log::Capture cap;
  auto [tx, rx] = rt::unbounded<AudioCommand>();
  { auto gone = std::move(rx); }
  auto r = req();
  r.on_end = ends.make("never");
  auto st = play_on_audio_thread(tx, std::move(r));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "audio thread is not running");
  send_stop(tx, "x");
  send_stop_all(tx);
  EXPECT_TRUE(cap.contains(log::Level::warn, "stop: audio thread is not running"));
  EXPECT_TRUE(cap.contains(log::Level::warn, "stop_all: audio thread is not running"));
  EXPECT_EQ(ends.next(100ms), "");
}

TEST(Mixer, ConvertsChannelsAndRate) {
  testing::TempDir dir;
  auto tone = test::write_tone(dir / "t.wav", 1000, 100);  // 4410 mono frames at 44.1 kHz
  auto src = open_sound_source(tone);
  ASSERT_TRUE(src);
  Mixer m(6, 48000);
  auto sink = m.add(std::move(*src));
  std::vector<float> out(6 * 6000);
  m.render(out.data(), 6000);
  EXPECT_EQ(sink->queued.load(), 0u);
  std::size_t sounding = 0;
  for (std::size_t f = 0; f < 6000; ++f) {
    for (int c = 1; c < 6; ++c) ASSERT_EQ(out[f * 6 + c], out[f * 6]);
    if (out[f * 6] != 0.0f) sounding = f;
  }
  EXPECT_NEAR(static_cast<double>(sounding), 4800.0, 3.0);  // 100 ms at the output rate
  EXPECT_NEAR(test::goertzel(std::vector<float>(out.begin(), out.begin() + 6 * 4700), 6, 0, 48000, 1000), 0.5, 0.02);
}

// A steady level for `frames` frames, mono at 1 kHz: a millisecond a frame.
class Level final : public SampleSource {
 public:
  Level(float v, std::size_t frames) : v_(v), left_(frames) {}
  std::size_t read(float* out, std::size_t n) override {
    std::size_t k = std::min(n, left_);
    std::fill(out, out + k, v_);
    left_ -= k;
    return k;
  }
  std::uint16_t channels() const override { return 1; }
  std::uint32_t sample_rate() const override { return 1000; }
  std::optional<std::chrono::microseconds> total_duration() const override { return std::nullopt; }
  Status try_seek(std::chrono::microseconds) override { return fail("no seeking"); }

 private:
  float v_;
  std::size_t left_;
};

// Sounds that could not start when asked (a server that froze or restarted held them) start as
// far apart as they were asked, not all at once and louder than one; a sound that starts in time
// is never held back, nor one asked while the output runs after sounds that waited.
TEST(Mixer, SoundsThatWaitedStartAsFarApartAsTheyWereAsked) {
  using Clock = Mixer::Clock;
  struct Case {
    const char* name;
    std::size_t before;        // frames rendered between the first sound and the second
    std::size_t first_frames;  // the first sound's length
    std::chrono::milliseconds asked_apart;
    long onset;              // the second sound's first frame, counted from the first sound's
    bool asked_now = false;  // the second is asked as it is added: it did not wait
  };
  const std::vector<Case> cases = {
      {"both waited (a freeze)", 0, 20000, 400ms, 400},
      {"the second waited behind the first", 100, 20000, 400ms, 400},
      {"the second in time", 500, 20000, 400ms, 500},
      {"asked at once", 0, 20000, 0ms, 0},
      {"asked a moment apart", 0, 20000, 20ms, 0},
      {"held back at most the longest stagger", 0, 20000, 10s, 3000},
      {"nothing sounding: the output may have rested", 100, 10, 60s, 100},
      {"both waited, the second asked before the first", 0, 20000, -400ms, 400},
      {"asked while the output runs, after one that waited", 100, 20000, 0ms, 100, true},
      {"asked at once after one that waited", 0, 20000, 0ms, 0, true},
  };
  for (const auto& c : cases) {
    Mixer m(1, 1000);
    const auto t0 = Clock::now() - 1h;
    (void)m.add(std::make_unique<Level>(0.25f, c.first_frames), t0);
    std::vector<float> out(30000, 0.0f);
    if (c.before) m.render(out.data(), c.before);
    (void)m.add(std::make_unique<Level>(0.5f, 1000), c.asked_now ? Clock::now() : t0 + c.asked_apart);
    m.render(out.data() + c.before, out.size() - c.before);
    auto loud = std::find_if(out.begin(), out.end(), [](float v) { return v >= 0.45f; });
    ASSERT_NE(loud, out.end()) << c.name;
    EXPECT_EQ(loud - out.begin(), c.onset + 1) << c.name;  // a sound's first frame is its resampler's lead-in
  }
}

}  // namespace
}  // namespace qb::audio
