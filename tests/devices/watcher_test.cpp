#include <gtest/gtest.h>

#include "devices/watcher.hpp"
#include "fakes/device_layer.hpp"
#include "log/log.hpp"
#include "runtime/channels.hpp"
#include "testing/eventually.hpp"
#include "testing/time_scale.hpp"

namespace qb::devices {
namespace {

using audio::Direction;
using namespace std::chrono_literals;

class WatcherTest : public ::testing::Test {
 protected:
  WatcherTest() {
    layer->add("spk", "Speakers", Direction::output);
    layer->add("mic", "Mic", Direction::input);
    layer->set_default(Direction::output, "spk");
    auto [tx, rx] = rt::unbounded<DeviceList>();
    pub_tx = std::make_shared<rt::QueueSender<DeviceList>>(std::move(tx));
    pub_rx = std::make_unique<rt::QueueReceiver<DeviceList>>(std::move(rx));
  }
  // The runtime ends first: a watcher still at work (a listing a notice brought on) would
  // otherwise arm or cancel its tick on the test's clock after the clock is gone.
  ~WatcherTest() override { runtime.shutdown(); }
  std::shared_ptr<DeviceWatch> start(std::function<void(std::vector<std::string>)> open_ahead = nullptr) {
    WatcherOptions o;
    o.open_ahead = std::move(open_ahead);
    o.runtime = &runtime;
    o.timers = &clock;
    o.layer = layer;
    o.settings = audio::feed_from_watch<DeviceSettings, DeviceSettings>(settings->subscribe(),
                                                                        [](const DeviceSettings& s) { return s; });
    o.publish = [tx = pub_tx](DeviceList l) { (void)tx->send(std::move(l)); };
    o.on_end = [tx = pub_tx] { (void)tx->send(DeviceList{{}, {}, {"<ended>"}}); };
    return watch_devices(std::move(o));
  }
  std::optional<DeviceList> next(std::chrono::milliseconds limit = 3s) {
    auto r = pub_rx->recv(limit);
    if (auto* l = std::get_if<DeviceList>(&r)) return *l;
    return std::nullopt;
  }
  // Fires the next tick once the watcher has armed it.
  void tick() {
    auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(3s);
    while (clock.pending() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(clock.pending(), 1u);
    clock.advance(2s);
  }

  rt::Runtime runtime{1, 1};
  rt::ManualClock clock;
  std::shared_ptr<audio::FakeDeviceLayer> layer = std::make_shared<audio::FakeDeviceLayer>();
  std::unique_ptr<rt::WatchSender<DeviceSettings>> settings =
      std::make_unique<rt::WatchSender<DeviceSettings>>(DeviceSettings{});
  std::shared_ptr<rt::QueueSender<DeviceList>> pub_tx;
  std::unique_ptr<rt::QueueReceiver<DeviceList>> pub_rx;
};

TEST_F(WatcherTest, PublishesAtOnceThenOnlyOnChange) {
  start();
  auto first = next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->outputs, (std::vector<AudioDevice>{{"Speakers", true, false}}));
  EXPECT_TRUE(first->inputs.empty());

  // idle ticks publish nothing: the next publication is the change made after them
  for (int i = 0; i < 3; ++i) {
    std::size_t calls = layer->list_calls();
    tick();
    auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(3s);
    while (layer->list_calls() == calls && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_GT(layer->list_calls(), calls);
  }
  DeviceSettings s{};
  s.monitor = true;
  s.monitor_device = "Studio";
  settings->send(s);  // judged right away, before any tick
  auto changed = next();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->missing, std::vector<std::string>{"Studio"});

  layer->add("studio", "Studio", Direction::output);  // plugged in
  tick();
  auto back = next();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->missing.empty());
  EXPECT_EQ(back->outputs.size(), 2u);

  layer->set_default(Direction::output, "studio");  // only the default moved: reordered, one publication
  tick();
  auto moved = next();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->outputs, (std::vector<AudioDevice>{{"Studio", true, false}, {"Speakers", false, false}}));
  EXPECT_FALSE(next(100ms));
}

// Every judging names the devices to open ahead, also a switch between two present devices,
// which changes nothing that is published.
TEST_F(WatcherTest, NamesTheDevicesToOpenAheadAtEveryJudging) {
  layer->add("cable", "CABLE Input", Direction::output);
  auto [tx, rx] = rt::unbounded<std::vector<std::string>>();
  auto ahead_tx = std::make_shared<rt::QueueSender<std::vector<std::string>>>(std::move(tx));
  DeviceSettings s{};
  s.stream_to_device = true;
  s.stream_device = "CABLE Input";
  settings->send(s);
  auto watch = start([ahead_tx](std::vector<std::string> names) { (void)ahead_tx->send(std::move(names)); });
  auto ahead = [&] {
    auto r = rx.recv(3s);
    auto* names = std::get_if<std::vector<std::string>>(&r);
    return names ? *names : std::vector<std::string>{"<none>"};
  };
  EXPECT_EQ(ahead(), std::vector<std::string>{"CABLE Input"});
  ASSERT_TRUE(next());
  s.stream_device = "Speakers";
  settings->send(s);
  EXPECT_EQ(ahead(), std::vector<std::string>{"Speakers"});
  EXPECT_FALSE(next(100ms)) << "both devices are present: nothing new to publish";
  watch->stop();
}

TEST_F(WatcherTest, MicrophonesAreListedWhileVoiceChatIsOn) {
  start();
  ASSERT_TRUE(next());
  DeviceSettings s{};
  s.voice_enabled = true;
  s.voice_mic = "Mic";
  settings->send(s);
  auto judged = next();  // the inputs are still empty, so the microphone counts as missing
  ASSERT_TRUE(judged);
  EXPECT_EQ(judged->missing, std::vector<std::string>{"Mic"});
  tick();
  auto listed = next();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->inputs, (std::vector<AudioDevice>{{"Mic", false, false}}));
  EXPECT_TRUE(listed->missing.empty());
  settings->send(DeviceSettings{});  // nothing to judge differently until the next tick
  tick();
  auto off = next();
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->inputs.empty());
}

TEST_F(WatcherTest, AStoppedWatcherArmsNoTickAndPublishesNothing) {
  auto watch = start();
  ASSERT_TRUE(next());
  auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(3s);
  while (clock.pending() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(clock.pending(), 1u);
  watch->stop();
  EXPECT_EQ(clock.pending(), 0u);
  layer->add("usb", "USB Headset", Direction::output);
  DeviceSettings s{};
  s.monitor = true;
  s.monitor_device = "Gone";
  settings->send(s);
  clock.advance(10s);
  EXPECT_EQ(next(200ms), std::nullopt) << "nor the end callback";
}

// A failed listing is no listing: while the sound server cannot be listed its devices stay as
// last listed and none counts as missing (a play on them waits for the server instead of being
// refused); the status says the server is away, once. Listings are tried again at the normal
// period, so a server that comes back is listed within one.
TEST_F(WatcherTest, AServerThatCannotBeListedKeepsItsDevicesAndIsToldAwayOnce) {
  log::Capture cap;
  std::atomic<int> listings{0};
  layer->on_list([&] { ++listings; });
  DeviceSettings chosen{};
  chosen.stream_to_device = true;
  chosen.stream_device = "Speakers";
  chosen.monitor = true;
  chosen.monitor_device = "Gone";  // missing before the server left: stays missing
  settings->send(chosen);
  start();
  const DeviceList listed{{{"Speakers", true, false}}, {}, {"Gone"}, false};
  auto first = next();
  ASSERT_TRUE(first);
  ASSERT_EQ(*first, listed);
  auto armed = [&] {
    auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(3s);
    while (clock.pending() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return clock.pending() == 1;
  };
  ASSERT_TRUE(armed());

  layer->fail_listing("Connection refused");
  for (int attempt = 0; attempt < 6; ++attempt) {
    const int before = listings;
    clock.advance(2s);
    ASSERT_TRUE(armed()) << attempt;
    EXPECT_GT(listings, before) << "attempt " << attempt << " came later than the period";
    if (attempt == 2) {
      // A device chosen meanwhile cannot be judged: it is not called missing either.
      chosen.voice_enabled = true;
      chosen.voice_output = "Headset";
      settings->send(chosen);
    }
  }
  auto away = next();
  ASSERT_TRUE(away);
  EXPECT_EQ(*away, (DeviceList{listed.outputs, {}, {"Gone"}, true}));
  EXPECT_FALSE(next(100ms)) << "told more than once";
  EXPECT_EQ(cap.count(log::Level::warn,
                      "devices: the sound server is away, its devices kept as listed: listing "
                      "output devices failed: Connection refused"),
            1u);

  layer->fail_listing(std::nullopt);
  clock.advance(2s);
  auto back = next();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (DeviceList{listed.outputs, {{"Mic", false, false}}, {"Gone", "Headset"}, false}));
  ASSERT_TRUE(armed());
  EXPECT_TRUE(cap.contains(log::Level::info, "devices: the sound server is back"));
}

// The layer's notice (a device plugged in, the server back) is listed at once, not at the next tick.
TEST_F(WatcherTest, ALayerNoticeListsAtOnce) {
  start();
  ASSERT_TRUE(next());
  layer->add("usb", "USB Headset", Direction::output);
  layer->tell_change();
  auto l = next();
  ASSERT_TRUE(l) << "not listed without a tick";
  ASSERT_EQ(l->outputs.size(), 2u);
  EXPECT_EQ(l->outputs[1].name, "USB Headset");
  // The tick is moved, not added: one timer, whatever the notices.
  ASSERT_TRUE(testing::eventually([&] { return clock.pending() == 1; }));
}

TEST_F(WatcherTest, EndsWhenTheSettingsGo) {
  start();
  ASSERT_TRUE(next());
  settings.reset();
  auto end = next();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->missing, std::vector<std::string>{"<ended>"});
}

}  // namespace
}  // namespace qb::devices
