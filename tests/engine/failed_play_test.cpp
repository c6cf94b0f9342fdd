// A play the audio output fails is told to the windows once, with its cause in their words,
// whatever started it: the real audio thread over a device layer in memory, made to fail each
// way a sound server restart, an unplugged device or a stalled server fails a play.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "audio/wav.hpp"
#include "engine/audio_port.hpp"
#include "engine/play.hpp"
#include "engine/state.hpp"
#include "fakes/device_layer.hpp"
#include "json/parse.hpp"
#include "play_world.hpp"
#include "status/hub.hpp"
#include "testing/time_scale.hpp"

namespace qb::engine {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Holds the audio thread inside the sound server's device listing, as a server that stalls
// does, until released.
class Stall {
 public:
  void hold() {
    std::unique_lock lk(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard g(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  void wait_while_held() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !held_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

class FailedPlays : public ::testing::Test {
 protected:
  void SetUp() override {
    layer->add("sink", "Stream Sink", audio::Direction::output);
    layer->set_default(audio::Direction::output, "sink");
    layer->on_list([s = stall] { s->wait_while_held(); });
    p.settings([](Settings& s) {
      s.audio.stream = StreamAudio::Device;
      s.audio.stream_device = "Stream Sink";
    });
    std::vector<float> tone(4410, 0.25f);
    ASSERT_TRUE(audio::write_file_atomically(p.w.store->media_dir() / "horn.wav",
                                             audio::encode_wav_mono16(audio::to_pcm16(tone))));
    card = sound_card("horn");
    card.sound->file = "horn.wav";
    card = p.save(card);
  }
  void TearDown() override { stall->release(); }

  AudioSpawner spawner() {
    audio::AudioThreadOptions o{layer, 5ms, 2000ms};
    o.server_return = 150ms;
    o.server_retry = 5ms;
    // The thread answers a play it is not stalled on well inside the first reply limit.
    return [o] {
      return wrap_audio_thread(audio::spawn_audio_thread(o), qb::testing::scaled(4000ms), qb::testing::scaled(800ms));
    };
  }

  // The activity entries told to the windows since `from`: outcome and detail of each.
  std::vector<std::pair<std::string, std::string>> told_since(std::size_t from) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto all = p.w.sink->payloads("activity");
    for (std::size_t i = from; i < all.size(); ++i) {
      auto v = json::parse(all[i]);
      EXPECT_TRUE(v) << all[i];
      if (v) out.emplace_back(v->find("outcome")->as_string(), v->find("detail")->as_string());
    }
    return out;
  }

  std::shared_ptr<audio::FakeDeviceLayer> layer = std::make_shared<audio::FakeDeviceLayer>();
  std::shared_ptr<Stall> stall = std::make_shared<Stall>();
  PlayWorld p{spawner()};
  Item card;
};

TEST_F(FailedPlays, EachCauseIsToldOncePerPlayForEverySource) {
  struct Cause {
    const char* what;
    std::function<void()> make, mend;
    std::string detail;
  };
  const Cause causes[] = {
      {"the sound server away past the moment", [&] { layer->fail_listing("Connection refused"); },
       [&] { layer->fail_listing(std::nullopt); }, kSoundServerAway},
      {"the stream device unplugged before the status knew",
       [&] { p.settings([](Settings& s) { s.audio.stream_device = "Gone Sink"; }); },
       [&] { p.settings([](Settings& s) { s.audio.stream_device = "Stream Sink"; }); },
       "err.play.deviceGone{\"device\":\"Gone Sink\"}"},
      {"the stream device the status lists as missing",
       [&] {
         p.settings([](Settings& s) { s.audio.stream_device = "Gone Sink"; });
         DeviceList gone;
         gone.missing = {"Gone Sink"};
         status::status_set_audio_devices(*p.w.hub, gone);
       },
       [&] {
         p.settings([](Settings& s) { s.audio.stream_device = "Stream Sink"; });
         status::status_set_audio_devices(*p.w.hub, DeviceList{});
       },
       "err.play.deviceGone{\"device\":\"Gone Sink\"}"},
      {"the audio output not answering", [&] { stall->hold(); }, [&] { stall->release(); }, kAudioNoAnswer},
  };
  const std::pair<const char*, PlaySource> sources[] = {
      {"the window", ManualSource{}},        {"a hotkey", HotkeySource{}},  {"the phone", plays::RemoteSource{}},
      {"the local API", plays::ApiSource{}}, {"chat", chat_from("viewer")},
  };
  // The thread is up and the device open before any cause is made.
  ASSERT_EQ(p.play(card, HotkeySource{}).outcome, "played");
  for (const auto& cause : causes) {
    SCOPED_TRACE(cause.what);
    for (const auto& [who, source] : sources) {
      SCOPED_TRACE(who);
      cause.make();
      const std::size_t from = p.w.sink->count("activity");
      const PlayResult r = p.play(card, source);
      cause.mend();
      EXPECT_EQ(r.outcome, "error");
      EXPECT_EQ(r.detail, cause.detail);
      EXPECT_EQ(told_since(from), (std::vector<std::pair<std::string, std::string>>{{"error", cause.detail}}));
    }
  }
}

}  // namespace
}  // namespace qb::engine
