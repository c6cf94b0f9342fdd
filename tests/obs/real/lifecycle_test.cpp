// Against a real OBS Studio 29 of each test's own, whose settings the application finds where
// OBS keeps them: a fresh install with its server off, then on; and OBS quitting mid-stream.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "log/log.hpp"
#include "obs/probe.hpp"
#include "obs/real/peers.hpp"
#include "obs/relay.hpp"
#include "obs/session.hpp"
#include "obs/support.hpp"
#include "obs/watcher.hpp"
#include "testing/xvfb.hpp"

namespace qb::obs::testing {
namespace {

std::string answered(const log::Capture& logs) {
  for (const auto& r : logs.records())
    if (r.message.find("obs: OBS answered again") != std::string::npos) return r.message;
  return "";
}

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
  // OBS as the streaming app, the status refresh woken only by the watcher's word.
  ObsContext watched_context() {
    Settings settings = store::store_get_settings(*store);
    settings.stream_app = StreamApp::Obs;
    EXPECT_TRUE(store::store_update_settings(*store, settings));
    auto ctx = real_context();
    ctx.timings.refresh_period = std::chrono::hours(1);
    ctx.timings.watch_retry = 200ms;
    ctx.refresh_nudge = std::make_shared<RefreshNudge>();
    return ctx;
  }
  // One request over a connection of the test's own, as a remote control would send it.
  Result<json::Value> ask(std::uint16_t port, const std::string& password, const std::string& type) {
    return run([](rt::Runtime& rt, ObsSettings s, std::string type) -> boost::asio::awaitable<Result<json::Value>> {
      auto client = co_await obs_connect(rt, s);
      if (!client) co_return fail(client.error());
      auto r = co_await obs_request(*client, type, json::Value::object());
      co_await close(*client);
      co_return r;
    }(runtime, ObsSettings{"ws://127.0.0.1:" + std::to_string(port), password}, type));
  }
};

// A newcomer on Debian's OBS 29: its server is off, then ticked on, and the password field of
// the application stays empty. OBS 29 keeps all of it in global.ini, on a port other than 4455.
TEST_F(ObsLifecycleTest, FreshObsServerOffThenOnWithThePasswordFound) {
  RealObs obs(config_home(), display->display());
  obs.write_settings({.ws_port = netkit::unused_port(), .server_enabled = false, .fresh = true});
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
  const auto port = netkit::unused_port();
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

  const auto quit_at = std::chrono::steady_clock::now();
  obs.stop();  // SIGTERM, as when the streamer closes OBS
  ASSERT_TRUE(settles([&] { return stream.seen() == std::vector<bool>{true, false}; })) << stream.seen().size();
  EXPECT_FALSE(status::status_snapshot(*hub).obs_streaming);
  EXPECT_EQ(stream.ended.load(), 1);
  ASSERT_TRUE(settles([&] { return status::status_snapshot(*hub).obs.detail == "err.obsNotRunning"; }))
      << status::status_snapshot(*hub).obs.detail;
  std::cout << "figure: OBS quit told "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit_at).count()
            << " ms after SIGTERM (OBS 29 sends no exit event then)\n";
  watch.reset();
  refresh.reset();
}

// The WebSocket server switched off (every connection cut, the port refusing, OBS's settings
// saying so) while the stream is stopped in OBS, then on again: the reading after the reconnect
// ends the tip session's live state as the stop event would have. The server's switch is a relay
// in front of OBS's port and the line OBS's dialog writes.
TEST_F(ObsLifecycleTest, AStreamStoppedWhileTheServerWasOffEndsTheLiveState) {
  RtmpServer rtmp;
  ASSERT_TRUE(rtmp.ok()) << "nginx with its RTMP module did not start";
  RealObs obs(config_home(), display->display());
  const auto port = netkit::unused_port();
  obs.write_settings({.ws_port = port, .rtmp_port = rtmp.port()});
  ASSERT_TRUE(obs.start()) << obs.log();
  Relay server(port);
  set_obs(server.url(), "");

  StreamNotices stream;
  auto ctx = real_context();
  auto watch = spawn_obs_watch(ctx, stream.hooks());
  ASSERT_TRUE(ask(port, "", "StartStream"));
  ASSERT_TRUE(settles([&] { return stream.seen() == std::vector<bool>{true}; }));

  // Switched off as the dialog does it: a refusal with the server on in OBS's settings would be
  // OBS closed, and its stream with it.
  const std::string on_ini = qb::testing::read_file(obs.global_ini());
  std::string off_ini = on_ini;
  const auto at = off_ini.find("ServerEnabled=true");
  ASSERT_NE(at, std::string::npos) << on_ini;
  off_ini.replace(at, 18, "ServerEnabled=false");
  qb::testing::write_file(obs.global_ini(), off_ini);
  server.close();
  ASSERT_TRUE(ask(port, "", "StopStream"));
  ASSERT_TRUE(settles([&] {
    auto s = ask(port, "", "GetStreamStatus");
    return s && bool_member(*s, "outputActive") == false;
  }));
  EXPECT_EQ(stream.seen(), std::vector<bool>{true});  // nothing heard while the server was off
  const auto on = std::chrono::steady_clock::now();
  qb::testing::write_file(obs.global_ini(), on_ini);
  ASSERT_TRUE(server.open());
  ASSERT_TRUE(settles([&] { return stream.seen() == std::vector<bool>{true, false}; })) << stream.seen().size();
  std::cout << "figure: live off "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - on).count()
            << " ms after the server came back on\n";
  EXPECT_FALSE(status::status_snapshot(*hub).obs_streaming);
  EXPECT_EQ(stream.ended.load(), 1);
  watch.reset();
}

// OBS's WebSocket dialog restarts its server on OK (a new password or port): every connection
// cut, the port refusing for 5.0 s on OBS 29, then back. The status stays connected across it,
// at the refusal wait's own length. The restart is a relay in front of OBS's port, closed as long.
TEST_F(ObsLifecycleTest, TheDialogsServerRestartKeepsTheStatusConnected) {
  RealObs obs(config_home(), display->display());
  const auto port = netkit::unused_port();
  obs.write_settings({.ws_port = port});
  ASSERT_TRUE(obs.start()) << obs.log();
  Relay server(port);
  set_obs(server.url(), "");
  StreamNotices stream;
  auto ctx = watched_context();
  ctx.timings.refusal_grace = ObsTimings{}.refusal_grace;  // at its real length
  auto refresh = start_obs_refresh_status(ctx);
  auto watch = spawn_obs_watch(ctx, stream.hooks());
  ASSERT_TRUE(settles([&] { return status::status_snapshot(*hub).obs.detail == "OBS 29.0.2"; }));
  ASSERT_TRUE(settles([&] { return ctx.refresh_nudge->obs_linked(); }));  // OBS's close reaches it

  log::Capture logs;
  using Clock = std::chrono::steady_clock;
  const auto down = Clock::now();
  server.stop_server();  // as OBS's own server stop closes its clients
  // As long as OBS's own restart lasts: the peer's behaviour, not a wait on the app.
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(server.open());
  const auto up = Clock::now();
  ASSERT_TRUE(
      logs.contains(log::Level::info, "obs: OBS refused right after a connection; asking again before saying so"));
  ASSERT_TRUE(settles([&] { return logs.contains(log::Level::info, "obs: OBS answered again"); }));
  using ms = std::chrono::milliseconds;
  std::cout << "figure: server down " << std::chrono::duration_cast<ms>(up - down).count() << " ms; " << answered(logs)
            << "; OBS status across it:";
  for (const auto& s : obs_states(*sink)) std::cout << " [" << s << "]";
  std::cout << "\n";
  for (const auto& s : obs_states(*sink)) EXPECT_EQ(s, "connected/OBS 29.0.2");
  watch.reset();
  refresh.reset();
}

// OBS killed, ended, or its WebSocket server switched off in its dialog (its settings then say
// so, and its server closes each client as it stops): the status leaves "connected" as soon as
// the watcher's connection goes. The wait for a server restart is longer than the test may run,
// so only telling at once passes.
TEST_F(ObsLifecycleTest, ObsGoneIsToldAtOnce) {
  enum class Gone { Killed, Ended, SwitchedOff };
  struct Row {
    const char* what;
    Gone how;
    const char* state;
  };
  for (const Row& row :
       {Row{"SIGKILL", Gone::Killed, "error/err.obsNotRunning"}, Row{"SIGTERM", Gone::Ended, "error/err.obsNotRunning"},
        Row{"server switched off", Gone::SwitchedOff, "error/err.obsOff"}}) {
    SCOPED_TRACE(row.what);
    RealObs obs(config_home(), display->display());
    const auto port = netkit::unused_port();
    obs.write_settings({.ws_port = port});
    ASSERT_TRUE(obs.start()) << obs.log();
    // The server's switch is a relay in front of OBS's port; a kill is met at OBS's own port.
    Relay server(port);
    set_obs(row.how == Gone::SwitchedOff ? server.url() : "ws://127.0.0.1:" + std::to_string(port), "");
    auto ctx = watched_context();
    ctx.timings.refusal_grace = std::chrono::hours(1);
    sink->clear();
    auto refresh = start_obs_refresh_status(ctx);
    auto watch = spawn_obs_watch(ctx, {});
    ASSERT_TRUE(settles([&] { return status::status_snapshot(*hub).obs.detail == "OBS 29.0.2"; }));
    ASSERT_TRUE(settles([&] { return ctx.refresh_nudge->obs_linked(); }));

    const auto gone = std::chrono::steady_clock::now();
    if (row.how == Gone::Killed) {
      obs.kill();
    } else if (row.how == Gone::Ended) {
      obs.stop();
    } else {
      std::string ini = qb::testing::read_file(obs.global_ini());
      auto at = ini.find("ServerEnabled=true");
      ASSERT_NE(at, std::string::npos) << ini;
      ini.replace(at, 18, "ServerEnabled=false");
      qb::testing::write_file(obs.global_ini(), ini);
      server.stop_server();
    }
    // Until the window is told the state the loss ends in: a message told before it shows below.
    ASSERT_TRUE(settles([&] {
      const auto states = obs_states(*sink);
      return !states.empty() && states.back() == row.state;
    })) << ::testing::PrintToString(obs_states(*sink));
    std::cout << "figure: " << row.what << " told "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gone).count()
              << " ms after\n";
    const auto states = obs_states(*sink);
    ASSERT_EQ(states.size(), 2u) << ::testing::PrintToString(states);
    EXPECT_EQ(states[0], "connected/OBS 29.0.2");
    EXPECT_EQ(states[1], row.state);
    watch.reset();
    refresh.reset();
  }
}

// A password changed in OBS's WebSocket dialog: OBS saves it in global.ini and its server comes
// back with it. The stored password no longer works, the one found in OBS's settings does: the
// status is connected with the version, not "OBS isn't open" or a password error.
TEST_F(ObsLifecycleTest, APasswordChangedInObsIsFoundAndTheStatusStaysConnected) {
  RealObs obs(config_home(), display->display());
  const auto port = netkit::unused_port();
  obs.write_settings({.ws_port = port, .password = "first-pw"});
  ASSERT_TRUE(obs.start()) << obs.log();
  set_obs("ws://127.0.0.1:" + std::to_string(port), "first-pw");
  StreamNotices stream;
  auto ctx = watched_context();
  auto refresh = start_obs_refresh_status(ctx);
  auto watch = spawn_obs_watch(ctx, stream.hooks());
  ASSERT_TRUE(settles([&] { return status::status_snapshot(*hub).obs.detail == "OBS 29.0.2"; }));

  log::Capture logs;
  obs.stop();
  obs.set_password("second-pw");
  ASSERT_TRUE(obs.start()) << obs.log();
  const char* rejected = "OBS rejected password 1 of 2, trying the next";
  ASSERT_TRUE(settles([&] { return logs.contains(log::Level::info, rejected); }));
  ASSERT_TRUE(settles([&] {
    return status::status_snapshot(*hub).obs == status::ServiceStatus{"connected", "OBS 29.0.2"};
  })) << status::status_snapshot(*hub).obs.detail;
  std::cout << "figure: OBS status across a password change:";
  for (const auto& s : obs_states(*sink)) std::cout << " [" << s << "]";
  std::cout << "\n";
  for (const auto& s : obs_states(*sink)) EXPECT_NE(s, "error/err.obsPassword");
  // From then on the password found goes first: OBS refuses the stored one no more. The watcher
  // and the status refresh are ended first, since either may still be on a connection it began
  // with the stored password and tell of that refusal after the other found the new one.
  watch.reset();
  refresh.reset();
  const auto refusals = logs.count(log::Level::info, rejected);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(run(obs_test(real_context())));
  EXPECT_EQ(logs.count(log::Level::info, rejected), refusals);
}

}  // namespace
}  // namespace qb::obs::testing
