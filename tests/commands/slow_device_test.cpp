// The window's calls while the audio device is slow: sixteen plays go to a device whose listing
// the test holds, and calls of every placement (the caller's thread, an async task, the blocking
// pool) are still answered meanwhile, on a runtime of the application's own size.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "audio/audio_thread.hpp"
#include "audio/wav.hpp"
#include "commands/command_world.hpp"
#include "engine/audio_port.hpp"
#include "fakes/device_layer.hpp"
#include "testing/time_scale.hpp"

namespace qb::commands {
namespace {

using namespace std::chrono_literals;

// Holds every device listing of the audio thread until opened.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;

  void pass() {
    std::unique_lock l(mu);
    ++entered;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  bool wait_entered() {
    std::unique_lock l(mu);
    return cv.wait_for(l, testing::scaled(10s), [&] { return entered > 0; });
  }
  void release() {
    std::lock_guard g(mu);
    open = true;
    cv.notify_all();
  }
};

// Answers by command, as the window's promises would settle.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, testing::Answered>> got;

  state::CommandReply reply_for(std::string command) {
    return [this, command](bool ok, std::string value) {
      std::lock_guard g(mu);
      got.push_back({command, {ok, std::move(value)}});
      cv.notify_all();
    };
  }
  std::size_t count(const std::string& command) {
    std::size_t n = 0;
    for (const auto& [c, a] : got) n += c == command;
    return n;
  }
  bool wait_for(const std::string& command, std::size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, testing::scaled(30s), [&] { return count(command) >= n; });
  }
};

struct SlowDeviceWorld {
  std::shared_ptr<audio::FakeDeviceLayer> layer = std::make_shared<audio::FakeDeviceLayer>();
  testing::StateWorld world{[layer = layer] { return engine::wrap_audio_thread(audio::spawn_audio_thread({layer})); }};
  rt::Runtime runtime{rt::kAppWorkers, rt::kAppBlockingThreads};
  CommandRouter router{command_table(), runtime, [this] { return world.state; }, world.desktop.get()};
  ~SlowDeviceWorld() { runtime.shutdown(); }
};

TEST(SlowDevice, SixteenPlaysWaitingOnTheDeviceLeaveTheWindowsOtherCallsAnswered) {
  SlowDeviceWorld w;
  w.layer->add("spk", "Speakers", audio::Direction::output);
  w.layer->set_default(audio::Direction::output, "spk");
  auto gate = std::make_shared<Gate>();
  w.layer->on_list([gate] { gate->pass(); });
  ASSERT_TRUE(store::modify_settings(*w.world.store, [](Settings& s) {
    s.audio.stream = StreamAudio::Device;
    s.audio.stream_device = "Speakers";
    s.audio.monitor = false;
  }));
  std::vector<std::int16_t> tone(4410, 1000);
  testing::write_file(w.world.store->media_dir() / "tone.wav", audio::encode_wav_mono16(tone));
  Item card;
  card.name = "Tone";
  card.sound = SoundSpec{"tone.wav", 1.0f, 0.0f, 0, std::nullopt, 100};
  auto saved = store::store_save_item(*w.world.store, card);
  ASSERT_TRUE(saved) << saved.error().display();

  Answers answers;
  const std::string play_args = R"({"id":")" + saved->id + R"("})";
  for (int i = 0; i < 16; ++i)
    w.router.dispatch(state::CommandCall{"main", "play_item", play_args}, answers.reply_for("play_item"));
  ASSERT_TRUE(gate->wait_entered()) << "no play reached the device";

  // Each of these is answered while the device still holds the plays.
  const std::pair<std::string, std::string> others[] = {
      {"get_status", "{}"},                                             // on the caller's thread
      {"save_text_file", R"({"defaultName":"a.txt","contents":"x"})"},  // an async task
      {"import_files", R"({"paths":[]})"},                              // on the blocking pool
  };
  for (const auto& [command, args] : others)
    w.router.dispatch(state::CommandCall{"main", command, args}, answers.reply_for(command));
  for (const auto& [command, args] : others) EXPECT_TRUE(answers.wait_for(command, 1)) << command << " unanswered";

  gate->release();
  ASSERT_TRUE(answers.wait_for("play_item", 16));
  w.layer->on_list(nullptr);
  std::lock_guard g(answers.mu);
  for (const auto& [command, a] : answers.got) {
    EXPECT_TRUE(a.ok) << command << ": " << a.value;
    if (command == "play_item") {
      EXPECT_EQ(a.value, R"("played")");
    }
  }
}

}  // namespace
}  // namespace qb::commands
