#include "obs/probe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "log/log.hpp"
#include "obs/relay.hpp"
#include "obs/support.hpp"
#include "obs/watcher.hpp"
#include "testing/time_scale.hpp"

namespace qb::obs::testing {
namespace {

json::Value version_answer(const char* v) {
  json::Value d = json::Value::object();
  if (v) d["obsVersion"] = v;
  return d;
}

struct ProbeTest : ::testing::Test, ObsFixture {
  FakeObs obs;
  // The refresh woken by nudges only, with a refusal wait longer than a test may run.
  ObsContext waiting_context() {
    auto ctx = context();
    ctx.timings.refresh_period = std::chrono::hours(1);
    ctx.timings.refusal_grace = std::chrono::hours(1);
    ctx.timings.refusal_poll = 1ms;
    ctx.refresh_nudge = std::make_shared<RefreshNudge>();
    return ctx;
  }
  // And a stream watcher that ticks and retries at once.
  ObsContext watching_context() {
    auto ctx = waiting_context();
    ctx.timings.watch_tick = 20ms;
    ctx.timings.watch_retry = 20ms;
    return ctx;
  }
  // OBS 29 with no stream running.
  void answer_as_an_idle_obs() {
    obs.on("GetVersion", ok(version_answer("29.0.2")));
    json::Value idle = json::Value::object();
    idle["outputActive"] = false;
    obs.on("GetStreamStatus", ok(idle));
  }
};

TEST_F(ProbeTest, ObsTestAnswersTheVersionAndGoesConnectingThenConnected) {
  obs.password = "pw";
  obs.on("GetVersion", ok(version_answer("30.1.2")));
  obs.start();
  set_obs(obs.url(), "pw");
  auto r = run(obs_test(context()));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "OBS 30.1.2");
  EXPECT_EQ(obs_states(*sink), (std::vector<std::string>{"connecting/", "connected/OBS 30.1.2"}));
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].first, "obs.connected");
  EXPECT_EQ(signals[0].second, R"({"mode":"websocket"})");
}

TEST_F(ProbeTest, VersionlessAnswerAndFailuresAsKeys) {
  obs.on("GetVersion", ok(version_answer(nullptr)));
  obs.start();
  set_obs(obs.url());
  EXPECT_EQ(*run(obs_test(context())), "OBS ");

  set_obs("ws://127.0.0.1:" + std::to_string(netkit::closed_port()));
  auto refused = run(obs_test(context()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "err.obsNotRunning");
  EXPECT_EQ(status::status_snapshot(*hub).obs.detail, "err.obsNotRunning");
}

TEST_F(ProbeTest, SilentObsHitsTheTimeLimit) {
  obs.answer = false;
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.operation = 200ms;
  auto r = run(obs_test(ctx));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "err.obsTimeout");
  auto direct = run(obs_probe(runtime, ObsSettings{obs.url(), ""}, 200ms));
  EXPECT_EQ(direct.error().display(), "OBS did not respond within 0.2 seconds");
}

TEST_F(ProbeTest, RefreshPublishesWhileTheStreamingSoftwareIsObs) {
  obs.on("GetVersion", ok(version_answer("30.1.2")));
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.refresh_period = 5ms;
  auto task = start_obs_refresh_status(ctx);
  ASSERT_TRUE(eventually([&] { return obs.requests().size() >= 3; }));
  task.reset();
  EXPECT_EQ(status::status_snapshot(*hub).obs.detail, "OBS 30.1.2");
  // Connected across several cycles counts as one connection.
  std::lock_guard g(signals_mu);
  EXPECT_EQ(signals.size(), 1u);
}

// The same failure probe after probe is logged once; another failure, or one after an answer,
// again.
TEST_F(ProbeTest, AFailureIsLoggedOncePerChange) {
  obs.hello = false;  // each probe times out
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.operation = 20ms;
  ctx.timings.refresh_period = 5ms;
  log::Capture logs;
  auto task = start_obs_refresh_status(ctx);
  ASSERT_TRUE(eventually([&] { return obs.connections() >= 4; }));
  set_obs("ws://127.0.0.1:" + std::to_string(netkit::closed_port()));
  ASSERT_TRUE(eventually([&] { return logs.count(log::Level::warn, "OBS probe: ") >= 2; }));
  const auto refused_from = obs.connections();
  set_obs(obs.url());
  ASSERT_TRUE(eventually([&] { return obs.connections() >= refused_from + 3; }));
  task.reset();
  EXPECT_EQ(logs.count(log::Level::warn, "OBS probe: OBS did not respond within 0.02 seconds"), 2u);
  EXPECT_EQ(logs.count(log::Level::warn, "OBS probe: OBS is not running"), 1u);
}

TEST_F(ProbeTest, ANewAddressIsProbedAtOnceNotAtTheNextPeriod) {
  obs.on("GetVersion", ok(version_answer("30.1.2")));
  obs.start();
  set_obs("ws://127.0.0.1:" + std::to_string(netkit::closed_port()));
  auto ctx = context();
  ctx.timings.refresh_period = std::chrono::hours(1);
  auto task = start_obs_refresh_status(ctx);
  ASSERT_TRUE(eventually([&] { return status::status_snapshot(*hub).obs.detail == "err.obsNotRunning"; }));
  // Another setting leaves the period alone; the address does not.
  Settings s = store::store_get_settings(*store);
  s.language = "de";
  ASSERT_TRUE(store::store_update_settings(*store, s));
  set_obs(obs.url());
  ASSERT_TRUE(eventually([&] { return status::status_snapshot(*hub).obs.detail == "OBS 30.1.2"; }));
  task.reset();
  EXPECT_EQ(obs.requests().size(), 1u);
}

TEST_F(ProbeTest, TheWatchersNudgeIsProbedAtOnceNotAtTheNextPeriod) {
  obs.on("GetVersion", ok(version_answer("29.0.2")));
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.refresh_period = std::chrono::hours(1);
  ctx.refresh_nudge = std::make_shared<RefreshNudge>();
  auto task = start_obs_refresh_status(ctx);
  ASSERT_TRUE(obs.wait_requests(1));
  ctx.refresh_nudge->nudge();
  ctx.refresh_nudge->nudge();  // many collapse into one probe
  ASSERT_TRUE(obs.wait_requests(2));
  task.reset();
  EXPECT_LE(obs.requests().size(), 3u);
}

// The change comes while a probe waits on a silent OBS, when no timer wait is there to cut short:
// that probe is abandoned and the new address probed at once. Its limit here is longer than the
// test may run, so only the abandoning lets the new address through.
TEST_F(ProbeTest, AnAddressSavedDuringAProbeEndsThatProbeAndIsProbedAtOnce) {
  FakeObs silent;
  silent.answer = false;
  silent.start();
  obs.on("GetVersion", ok(version_answer("30.1.2")));
  obs.start();
  set_obs(silent.url());
  auto ctx = context();
  ctx.timings.operation = std::chrono::hours(1);
  ctx.timings.refresh_period = std::chrono::hours(1);
  auto task = start_obs_refresh_status(ctx);
  ASSERT_TRUE(silent.wait_requests(1));
  set_obs(obs.url());
  ASSERT_TRUE(eventually([&] { return status::status_snapshot(*hub).obs.detail == "OBS 30.1.2"; }));
  task.reset();
  // The abandoned probe published nothing of its own.
  EXPECT_EQ(obs_states(*sink), (std::vector<std::string>{"connected/OBS 30.1.2"}));
}

// The watcher and the status refresh on OBS behind the relay, the refresh woken by the watcher
// alone; connected once it returns.
struct Watched {
  std::shared_ptr<void> refresh, watch;
};

struct RefusalTest : ProbeTest {
  std::unique_ptr<Relay> relay;
  ObsContext ctx;
  Watched watched;
  void SetUp() override {
    answer_as_an_idle_obs();
    obs.start();
    relay = std::make_unique<Relay>(obs.port());
    set_obs(relay->url());
    ctx = watching_context();
  }
  void watch() {
    watched.refresh = start_obs_refresh_status(ctx);
    watched.watch = spawn_obs_watch(ctx, {});
    ASSERT_TRUE(eventually([&] { return status::status_snapshot(*hub).obs.detail == "OBS 29.0.2"; }));
    ASSERT_TRUE(eventually([&] { return ctx.refresh_nudge->obs_linked(); }));  // OBS's close reaches it
  }
  void TearDown() override {
    watched.watch.reset();
    watched.refresh.reset();
  }
};

// OBS killed, or its server switched off in its dialog (its settings then say so), is told as
// soon as the watcher's connection goes: the wait for a server restart is longer than the test
// may run, so only telling at once passes.
TEST_F(RefusalTest, AKillOrAServerSwitchedOffIsToldAtOnce) {
  struct Row {
    const char* what;
    bool switched_off;  // else killed: the connection just ends
    const char* key;
  };
  for (const Row& row : {Row{"killed", false, "err.obsNotRunning"}, Row{"switched off", true, "err.obsOff"}}) {
    SCOPED_TRACE(row.what);
    write_global_ini("[OBSWebSocket]\nServerEnabled=true\n");
    ASSERT_TRUE(relay->open());
    ctx.refresh_nudge->nudge();
    if (!watched.watch) {
      watch();
    } else {
      ASSERT_TRUE(eventually([&] { return status::status_snapshot(*hub).obs.detail == "OBS 29.0.2"; }));
      ASSERT_TRUE(eventually([&] { return ctx.refresh_nudge->obs_linked(); }));
    }
    if (row.switched_off) {
      write_global_ini("[OBSWebSocket]\nServerEnabled=false\n");
      relay->stop_server();
    } else {
      relay->close();
    }
    ASSERT_TRUE(eventually([&] { return status::status_snapshot(*hub).obs.detail == row.key; }))
        << status::status_snapshot(*hub).obs.detail;
  }
}

// OBS restarting its WebSocket server (a password changed in its dialog) closes each client with
// "server stopping" and refuses for 5 s: a status connected just before stays connected. Both
// lengths are as OBS 29 and the app have them, shortened alike by one unit.
TEST_F(RefusalTest, OBSsOwnServerRestartIsWaitedOutAtItsLength) {
  const auto unit = qb::testing::scaled(100ms);
  ctx.timings.refusal_poll = ObsTimings{}.refusal_poll;
  ctx.timings.refusal_grace =
      std::chrono::duration_cast<std::chrono::milliseconds>(ObsTimings{}.refusal_grace) * unit.count() / 1000;
  // OBS's server stop: each client closed with "server stopping" (on its next question), and
  // the port refusing.
  std::atomic<bool> stopping{false};
  obs.after = [&](netkit::WsPeer& peer, const std::string& type) {
    if (stopping && type == "GetStreamStatus") peer.close(1001, "Server stopping.");
  };
  watch();
  log::Capture logs;
  stopping = true;
  ASSERT_TRUE(eventually([&] { return ctx.refresh_nudge->obs_restarting(); }));
  relay->close();
  stopping = false;
  std::this_thread::sleep_for(5 * unit);  // as long as OBS 29's restart lasts: the peer's behaviour
  ASSERT_TRUE(relay->open());
  ASSERT_TRUE(eventually([&] { return logs.contains(log::Level::info, "obs: OBS answered again"); }));
  EXPECT_TRUE(
      logs.contains(log::Level::info, "obs: OBS refused right after a connection; asking again before saying so"));
  EXPECT_EQ(obs_states(*sink), (std::vector<std::string>{"connected/OBS 29.0.2"}));

  // A restart that does not come back is told once the wait is over.
  ASSERT_TRUE(eventually([&] { return ctx.refresh_nudge->obs_linked(); }));  // the watcher is back
  stopping = true;
  ASSERT_TRUE(eventually([&] { return ctx.refresh_nudge->obs_restarting(); }));
  relay->close();
  ASSERT_TRUE(eventually([&] { return status::status_snapshot(*hub).obs.detail == "err.obsNotRunning"; }));
}

// OBS quitting says so on the watcher's connection before it goes: its refusals are told at
// once, not asked again as a server restart's are. The wait is longer than the test may run, so
// only OBS's word can bring the status.
TEST_F(ProbeTest, AQuitObsAnnouncedIsToldWithoutTheRefusalWait) {
  answer_as_an_idle_obs();
  std::atomic<bool> quit{false}, said{false};
  obs.after = [&](netkit::WsPeer& peer, const std::string& type) {
    if (type == "GetStreamStatus" && quit && !said)
      said = obs.event(peer, R"({"op":5,"d":{"eventType":"ExitStarted","eventIntent":1,"eventData":{}}})");
  };
  obs.start();
  Relay relay(obs.port());
  set_obs(relay.url());
  auto ctx = watching_context();
  auto task = start_obs_refresh_status(ctx);
  auto watch = spawn_obs_watch(ctx, {});
  ASSERT_TRUE(eventually([&] { return status::status_snapshot(*hub).obs.detail == "OBS 29.0.2"; }));
  quit = true;
  ASSERT_TRUE(eventually([&] { return said.load(); }));
  // Heard before the port goes: the relay would drop what is still on its way.
  ASSERT_TRUE(eventually([&] { return ctx.refresh_nudge->obs_exited(); }));
  relay.stop_server();  // as OBS's own server stop at its quit
  ASSERT_TRUE(eventually([&] { return status::status_snapshot(*hub).obs.detail == "err.obsNotRunning"; }));

  // Back again: a later server restart gets its wait once more.
  ASSERT_TRUE(relay.open());
  ctx.refresh_nudge->nudge();
  ASSERT_TRUE(eventually([&] { return status::status_snapshot(*hub).obs.detail == "OBS 29.0.2"; }));
  EXPECT_TRUE(eventually([&] { return !ctx.refresh_nudge->obs_exited(); }));
  watch.reset();
  task.reset();
}

// OBS going away still takes connections for a moment and cuts them before it answers, then
// refuses: the one loss is told once, as OBS not open, not first as a closed connection.
TEST_F(ProbeTest, AProbeCutAsObsGoesIsAskedAgainAndTheLossToldOnce) {
  answer_as_an_idle_obs();
  std::atomic<bool> going{false};
  std::atomic<int> cut{0};
  obs.before = [&](netkit::WsPeer& peer, const std::string& type) {
    if (!going || type != "GetVersion") return false;
    peer.drop();
    ++cut;
    return true;
  };
  obs.start();
  Relay relay(obs.port());
  set_obs(relay.url());
  auto ctx = watching_context();
  auto task = start_obs_refresh_status(ctx);
  auto watch = spawn_obs_watch(ctx, {});
  ASSERT_TRUE(eventually([&] { return status::status_snapshot(*hub).obs.detail == "OBS 29.0.2"; }));
  ASSERT_TRUE(eventually([&] { return ctx.refresh_nudge->obs_linked(); }));
  going = true;
  ctx.refresh_nudge->nudge();  // as the watcher's word of OBS leaving
  ASSERT_TRUE(eventually([&] { return cut >= 1; }));
  relay.close();  // then gone: every connection cut, the port refusing
  // The status event, not only the stored status: what the window is told.
  ASSERT_TRUE(eventually([&] {
    const auto states = obs_states(*sink);
    return !states.empty() && states.back() == "error/err.obsNotRunning";
  })) << status::status_snapshot(*hub).obs.detail;
  EXPECT_EQ(obs_states(*sink), (std::vector<std::string>{"connected/OBS 29.0.2", "error/err.obsNotRunning"}));
  watch.reset();
  task.reset();
}

}  // namespace
}  // namespace qb::obs::testing
