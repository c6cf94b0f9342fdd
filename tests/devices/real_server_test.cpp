// The device watcher against a private sound server that changes under it: restarted, started
// after the watcher, and replaced by the other server (PulseAudio, then PipeWire) between two
// runs with a device chosen in the first.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "audio/audio_thread.hpp"
#include "devices/watcher.hpp"
#include "runtime/channels.hpp"
#include "testing/pulse.hpp"
#include "testing/temp.hpp"
#include "testing/time_scale.hpp"

namespace qb::devices {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One watcher on a layer of its own, its publications and its requests to save server names.
class WatchRun {
 public:
  WatchRun(std::shared_ptr<audio::DeviceLayer> layer, DeviceSettings s, std::chrono::milliseconds period) {
    auto [tx, rx] = rt::unbounded<DeviceList>();
    auto [ntx, nrx] = rt::unbounded<std::vector<ServerName>>();
    lists_ = std::make_unique<rt::QueueReceiver<DeviceList>>(std::move(rx));
    names_ = std::make_unique<rt::QueueReceiver<std::vector<ServerName>>>(std::move(nrx));
    settings_ = std::make_unique<rt::WatchSender<DeviceSettings>>(std::move(s));
    WatcherOptions o;
    o.runtime = &runtime_;
    o.layer = std::move(layer);
    o.period = period;
    o.settings = audio::feed_from_watch<DeviceSettings, DeviceSettings>(settings_->subscribe(),
                                                                        [](const DeviceSettings& d) { return d; });
    o.publish = [tx = std::make_shared<rt::QueueSender<DeviceList>>(std::move(tx))](DeviceList l) {
      (void)tx->send(std::move(l));
    };
    o.save_server_names = [tx = std::make_shared<rt::QueueSender<std::vector<ServerName>>>(std::move(ntx))](
                              std::vector<ServerName> n) { (void)tx->send(std::move(n)); };
    watch_ = watch_devices(std::move(o));
  }
  ~WatchRun() { watch_->stop(); }

  // The first publication `pred` holds for, within a generous limit.
  template <class Pred>
  std::optional<DeviceList> until(Pred pred) {
    auto deadline = Clock::now() + testing::scaled(30s);
    while (Clock::now() < deadline) {
      auto r = lists_->recv(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (auto* l = std::get_if<DeviceList>(&r); l && pred(*l)) return *l;
    }
    return std::nullopt;
  }
  std::optional<std::vector<ServerName>> saved_names() {
    auto r = names_->recv(testing::scaled(30s));
    if (auto* n = std::get_if<std::vector<ServerName>>(&r)) return *n;
    return std::nullopt;
  }

 private:
  rt::Runtime runtime_{1, 1};
  std::unique_ptr<rt::WatchSender<DeviceSettings>> settings_;
  std::unique_ptr<rt::QueueReceiver<DeviceList>> lists_;
  std::unique_ptr<rt::QueueReceiver<std::vector<ServerName>>> names_;
  std::shared_ptr<DeviceWatch> watch_;
};

DeviceSettings streaming_to(const std::string& name) {
  DeviceSettings s{};
  s.stream_to_device = true;
  s.stream_device = name;
  return s;
}
bool present(const DeviceList& l) { return l.missing.empty() && !l.outputs.empty() && !l.server_away; }
// A failed listing is no listing: the devices stay as listed, none missing, the server away.
bool kept_while_away(const DeviceList& l) { return l.server_away && l.missing.empty() && !l.outputs.empty(); }
bool away(const DeviceList& l) { return l.server_away; }
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

#define REQUIRE_SERVER()                  \
  if (!testing::PulseServer::available()) \
  FAIL() << testing::PulseServer::kind() << " is not installed (scripts/setup installs it)"

// The server leaves and comes back while the app runs: its leaving and its return are listed at
// once, without waiting for a tick (the period here is an hour), once anything (a play) meets
// the server again.
TEST(Devices, RealSoundServerRestartedIsListedAgainAtOnce) {
  REQUIRE_SERVER();
  testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  ASSERT_TRUE(pulse.load_null_sink("chosen_out", "Chosen_Out"));
  auto layer = audio::make_pulse_layer();
  WatchRun run(layer, streaming_to("Chosen_Out"), std::chrono::hours(1));
  ASSERT_TRUE(run.until(present));

  pulse.stop();
  ASSERT_TRUE(run.until(kept_while_away)) << "the server's leaving unseen, or its devices dropped";
  ASSERT_TRUE(pulse.start()) << pulse.error();
  ASSERT_TRUE(pulse.load_null_sink("chosen_out", "Chosen_Out"));
  const auto back = Clock::now();
  auto tx = audio::spawn_audio_thread({layer, 50ms, 2000ms});
  audio::send_prepare(tx, {"Chosen_Out"});  // as the first play after the return meets the server
  ASSERT_TRUE(run.until(present)) << "still missing after the server returned";
  std::printf("[ figure ] listed again %.0f ms after the %s restart\n", ms_since(back),
              testing::PulseServer::kind().c_str());
}

// A server that starts after the app (start at login) is found by the regular listing, which
// keeps its period while the server is away.
TEST(Devices, RealSoundServerStartedLateIsListed) {
  REQUIRE_SERVER();
  testing::PulseServer pulse(false);
  WatchRun run(audio::make_pulse_layer(), streaming_to("Chosen_Out"), 2000ms);
  ASSERT_TRUE(run.until(away));
  ASSERT_TRUE(pulse.start()) << pulse.error();
  ASSERT_TRUE(pulse.load_null_sink("chosen_out", "Chosen_Out"));
  const auto up = Clock::now();
  ASSERT_TRUE(run.until(present));
  std::printf("[ figure ] listed %.0f ms after a late %s start\n", ms_since(up), testing::PulseServer::kind().c_str());
}

// Chosen under PulseAudio, the device is saved with its server name; the next run meets it under
// pipewire-pulse, described otherwise, and finds it by that name: not missing, and played on.
TEST(ServerNames, AChoiceMadeOnPulseAudioIsFoundOnPipeWire) {
  std::vector<ServerName> saved;
  {
    testing::ScopedEnv kind("QB_TEST_SOUND_SERVER", std::nullopt);
    REQUIRE_SERVER();
    testing::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    ASSERT_TRUE(pulse.load_null_sink("qb_null", "Null Output"));
    WatchRun run(audio::make_pulse_layer(), streaming_to("Null Output"), 2000ms);
    auto names = run.saved_names();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<ServerName>{{"Null Output", "qb_null", false}}));
    saved = *names;
  }
  audio::forget_device_names();  // a fresh process

  testing::ScopedEnv kind("QB_TEST_SOUND_SERVER", "pipewire");
  REQUIRE_SERVER();
  testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  ASSERT_TRUE(pulse.load_null_sink("qb_null", "Null Output Audio/Sink sink"));
  testing::DecoySink decoy(pulse);
  ASSERT_TRUE(decoy.ok());
  auto layer = audio::make_pulse_layer();
  DeviceSettings s = streaming_to("Null Output");
  s.server_names = saved;
  WatchRun run(layer, s, 2000ms);
  auto listed = run.until([](const DeviceList& l) { return !l.outputs.empty(); });
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->missing.empty()) << "missing under its old name";

  testing::TempDir dir;
  auto tone = ensure_test_tone(dir.path());
  ASSERT_TRUE(tone);
  auto tx = audio::spawn_audio_thread({layer, 50ms, 2000ms});
  auto rec = pulse.record("qb_null");
  ASSERT_TRUE(rec->wait_started());
  audio::PlayRequest r;
  r.path = dir.path() / *tone;
  r.device = "Null Output";
  auto played = audio::play_on_audio_thread(tx, std::move(r));
  ASSERT_TRUE(played) << played.error().display();
  auto deadline = Clock::now() + testing::scaled(20s);
  while (testing::sounding_ms(rec->so_far(), 48000) < 400 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_GE(testing::sounding_ms(rec->stop(), 48000), 400);
  EXPECT_EQ(decoy.heard_ms(), 0) << "the default device played";
}

}  // namespace
}  // namespace qb::devices
