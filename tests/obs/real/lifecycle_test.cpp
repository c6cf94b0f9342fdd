// Against a real OBS Studio 29 of each test's own, whose settings the application finds where
// OBS keeps them: a fresh install with its server off, then on; and OBS quitting mid-stream.
#include <gtest/gtest.h>

#include "obs/probe.hpp"
#include "obs/real/peers.hpp"
#include "obs/session.hpp"
#include "obs/support.hpp"
#include "obs/watcher.hpp"
#include "testing/xvfb.hpp"

namespace qb::obs::testing {
namespace {

class ObsLifecycleTest : public ::testing::Test, public ObsFixture {
 protected:
  static inline qb::testing::Xvfb* display = nullptr;
  static void SetUpTestSuite() { display = new qb::testing::Xvfb(); }
  static void TearDownTestSuite() {
    delete display;
    display = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(display->ok()) << "no X server"; }

  // OBS's settings beside the application's: the application reads OBS's files from here.
  std::filesystem::path config_home() { return xdg.root() / "config"; }
  ObsContext real_context() {
    auto c = context();
    c.timings.operation = 60s;  // a bound against a hang only
    return c;
  }
};

// A newcomer on Debian's OBS 29: its server is off, then ticked on, and the password field of
// the application stays empty. OBS 29 keeps all of it in global.ini, on a port other than 4455.
TEST_F(ObsLifecycleTest, FreshObsServerOffThenOnWithThePasswordFound) {
  RealObs obs(config_home(), display->display());
  obs.write_settings({.ws_port = netkit::closed_port(), .server_enabled = false, .fresh = true});
  ASSERT_TRUE(obs.start()) << obs.log();
  const std::string ini = qb::testing::read_file(obs.global_ini());
  ASSERT_NE(ini.find("ServerEnabled=false"), std::string::npos) << ini;
  ASSERT_NE(ini.find("ServerPassword="), std::string::npos) << ini;  // made up by OBS itself

  set_obs("ws://127.0.0.1:4455", "");
  auto off = run(obs_test(real_context()));
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().display(), "err.obsOff");

  obs.stop();
  obs.enable_server();
  ASSERT_TRUE(obs.start()) << obs.log();
  auto on = run(obs_test(real_context()));
  ASSERT_TRUE(on) << on.error().display();
  EXPECT_EQ(*on, "OBS 29.0.2");
}

// OBS sends no stop and no close frame when it exits. The stream ends with it, the tip session
// hears so, and the OBS status shows it without waiting for its next probe.
TEST_F(ObsLifecycleTest, ObsQuittingMidStreamEndsTheStreamAndShowsInTheStatus) {
  RtmpServer rtmp;
  ASSERT_TRUE(rtmp.ok()) << "nginx with its RTMP module did not start";
  RealObs obs(config_home(), display->display());
  const auto port = netkit::closed_port();
  obs.write_settings({.ws_port = port, .rtmp_port = rtmp.port()});  // no password
  ASSERT_TRUE(obs.start()) << obs.log();
  set_obs("ws://127.0.0.1:" + std::to_string(port), "");

  StreamNotices stream;
  auto ctx = real_context();
  ctx.timings.refresh_period = std::chrono::hours(1);  // only the watcher's word can bring a probe
  ctx.timings.watch_retry = 200ms;
  ctx.refresh_nudge = std::make_shared<RefreshNudge>();
  auto refresh = start_obs_refresh_status(ctx);
  auto watch = spawn_obs_watch(ctx, stream.hooks());
  ASSERT_TRUE(settles([&] { return status::status_snapshot(*hub).obs.detail == "OBS 29.0.2"; }));

  auto started = run([](rt::Runtime& rt, ObsSettings s) -> boost::asio::awaitable<Result<json::Value>> {
    auto client = co_await obs_connect(rt, s);
    if (!client) co_return fail(client.error());
    co_return co_await obs_request(*client, "StartStream", json::Value::object());
  }(runtime, ObsSettings{"ws://127.0.0.1:" + std::to_string(port), ""}));
  ASSERT_TRUE(started) << started.error().display();
  ASSERT_TRUE(settles([&] { return stream.seen() == std::vector<bool>{true}; }));
  EXPECT_TRUE(status::status_snapshot(*hub).obs_streaming);

  obs.stop();  // SIGTERM, as when the streamer closes OBS
  ASSERT_TRUE(settles([&] { return stream.seen() == std::vector<bool>{true, false}; })) << stream.seen().size();
  EXPECT_FALSE(status::status_snapshot(*hub).obs_streaming);
  EXPECT_EQ(stream.ended.load(), 1);
  ASSERT_TRUE(settles([&] { return status::status_snapshot(*hub).obs.detail == "err.obsNotRunning"; }))
      << status::status_snapshot(*hub).obs.detail;
  watch.reset();
  refresh.reset();
}

}  // namespace
}  // namespace qb::obs::testing
