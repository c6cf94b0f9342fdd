#include "obs/watcher.hpp"

#include <gtest/gtest.h>

#include "json/parse.hpp"
#include "obs/support.hpp"

namespace qb::obs::testing {
namespace {

std::string output_event(const char* type, const char* state) {
  return std::string(R"({"op":5,"d":{"eventType":")") + type +
         R"(","eventIntent":64,"eventData":{"outputActive":false,"outputState":")" + state + R"("}}})";
}
std::string stream_event(const char* state) { return output_event("StreamStateChanged", state); }

TEST(StreamState, OnlyFinalStatesCount) {
  struct Case {
    std::string text;
    std::optional<bool> want;
  };
  const std::vector<Case> cases = {
      {stream_event("OBS_WEBSOCKET_OUTPUT_STARTED"), true},
      {stream_event("OBS_WEBSOCKET_OUTPUT_STOPPED"), false},
      {stream_event("OBS_WEBSOCKET_OUTPUT_STARTING"), std::nullopt},
      {stream_event("OBS_WEBSOCKET_OUTPUT_RECONNECTING"), std::nullopt},
      {R"({"op":5.0,"d":{"eventType":"StreamStateChanged","eventData":{"outputState":"OBS_WEBSOCKET_OUTPUT_STARTED"}}})",
       std::nullopt},
      {R"({"op":5,"d":{"eventType":"RecordStateChanged","eventData":{"outputState":"OBS_WEBSOCKET_OUTPUT_STARTED"}}})",
       std::nullopt},
      {R"({"op":5,"d":{"eventType":"StreamStateChanged","eventData":{"outputState":1}}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(obs_parse_stream_state(*json::parse(c.text)), c.want) << c.text;
}

struct WatchTest : ::testing::Test, ObsFixture {
  FakeObs obs;
  std::mutex mu;
  std::vector<bool> notices;  // what the tip session was asked
  std::atomic<int> passes{0};
  std::atomic<int> ended{0};
  std::function<Status(bool)> tip_answer = [](bool) { return Status{}; };

  StreamHooks hooks() {
    StreamHooks h;
    h.live_online = [this] {
      ++passes;
      return true;
    };
    h.start_on_stream = [this](bool on, std::function<void(Status)> done) {
      {
        std::lock_guard g(mu);
        notices.push_back(on);
      }
      done(tip_answer(on));
    };
    h.count_stream_end = [this] { ++ended; };
    return h;
  }
  std::vector<bool> seen() {
    std::lock_guard g(mu);
    return notices;
  }
};

TEST_F(WatchTest, ReportsStartAndStopOnceEachAndSetsStreaming) {
  std::promise<void> go;
  auto go_f = go.get_future().share();
  json::Value idle = json::Value::object();
  idle["outputActive"] = false;
  obs.on("GetStreamStatus", ok(idle));
  obs.after = [this, go_f](netkit::WsPeer& peer, const std::string& type) {
    if (type != "GetStreamStatus") return;
    go_f.wait();
    obs.event(peer, stream_event("OBS_WEBSOCKET_OUTPUT_STARTING"));
    obs.event(peer, stream_event("OBS_WEBSOCKET_OUTPUT_STARTED"));
  };
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.watch_tick = 1h;
  auto watch = spawn_obs_watch(ctx, hooks());
  ASSERT_TRUE(obs.wait_requests(1));
  ASSERT_EQ(obs.reidentifies().size(), 1u);
  EXPECT_EQ(json::write_compact(obs.reidentifies()[0]), R"({"eventSubscriptions":65})");
  go.set_value();
  ASSERT_TRUE(eventually([&] { return seen().size() == 1; }));
  EXPECT_TRUE(status::status_snapshot(*hub).obs_streaming);
  EXPECT_EQ(seen(), std::vector<bool>{true});
  EXPECT_EQ(ended.load(), 0);
  watch.reset();
}

TEST_F(WatchTest, StreamEndIsCountedAndPassedOn) {
  json::Value live = json::Value::object();
  live["outputActive"] = true;
  obs.on("GetStreamStatus", ok(live));
  // As OBS sends them on the outputs subscription: the recording's events beside the stream's,
  // and each final state after its passing one.
  obs.after = [this](netkit::WsPeer& peer, const std::string& type) {
    if (type != "GetStreamStatus") return;
    for (const char* state : {"OBS_WEBSOCKET_OUTPUT_STARTING", "OBS_WEBSOCKET_OUTPUT_STARTED",
                              "OBS_WEBSOCKET_OUTPUT_STOPPING", "OBS_WEBSOCKET_OUTPUT_STOPPED"})
      obs.event(peer, output_event("RecordStateChanged", state));
    obs.event(peer, stream_event("OBS_WEBSOCKET_OUTPUT_STOPPING"));
    obs.event(peer, stream_event("OBS_WEBSOCKET_OUTPUT_STOPPED"));
  };
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.watch_tick = 1h;
  auto watch = spawn_obs_watch(ctx, hooks());
  // The first reading of a running stream makes a start notice; the stop then replaces it,
  // before or after the start was passed on (the first pass and the event race, by design).
  ASSERT_TRUE(eventually([&] {
    auto s = seen();
    return !s.empty() && !s.back();
  }));
  EXPECT_LE(seen().size(), 2u);
  EXPECT_EQ(ended.load(), 1);
  EXPECT_FALSE(status::status_snapshot(*hub).obs_streaming);
  watch.reset();
}

TEST_F(WatchTest, RefusedNoticeBacksOffButTransientOnesAreRetriedEachPass) {
  json::Value live = json::Value::object();
  live["outputActive"] = true;
  obs.on("GetStreamStatus", ok(live));
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.watch_tick = 1ms;

  tip_answer = [](bool) -> Status { return fail("setup_too_large"); };
  auto watch = spawn_obs_watch(ctx, hooks(), NoticeBackoff{.first = 1h, .max = 1h});
  ASSERT_TRUE(eventually([&] { return passes.load() >= 20; }));
  watch.reset();
  EXPECT_EQ(seen().size(), 1u);  // asked once, then left alone for the back-off

  {
    std::lock_guard g(mu);
    notices.clear();
  }
  passes = 0;
  tip_answer = [](bool) -> Status { return fail("offline"); };
  FakeObs again;
  again.on("GetStreamStatus", ok(live));
  again.start();
  set_obs(again.url());
  auto watch2 = spawn_obs_watch(ctx, hooks(), NoticeBackoff{.first = 1h, .max = 1h});
  ASSERT_TRUE(eventually([&] { return seen().size() >= 3; }));
  watch2.reset();
}

// What a failed attempt tells of a running stream. An OBS that refuses the password is there,
// and its stream may well run on. Nothing listening where OBS was is a reading of its own: OBS
// sends no stop when it exits. The status refresh hears of the loss at once.
TEST_F(WatchTest, AFailedAttemptEndsTheStreamOnlyWhenNothingListens) {
  json::Value live = json::Value::object();
  live["outputActive"] = true;
  obs.on("GetStreamStatus", ok(live));
  obs.start();
  set_obs(obs.url());
  status::status_set_obs(*hub, status::kStateConnected, "OBS 29.0.2");
  auto ctx = context();
  ctx.timings.watch_tick = 1h;
  ctx.timings.watch_retry = 1ms;
  ctx.refresh_nudge = std::make_shared<RefreshNudge>();
  auto watch = spawn_obs_watch(ctx, hooks());
  ASSERT_TRUE(eventually([&] { return seen() == std::vector<bool>{true}; }));
  EXPECT_FALSE(ctx.refresh_nudge->take());  // connected, as the status says

  FakeObs locked;
  locked.password = "right";
  locked.start();
  set_obs(locked.url(), "wrong");
  ASSERT_TRUE(eventually([&] { return locked.connections() >= 3; }));
  EXPECT_TRUE(status::status_snapshot(*hub).obs_streaming);
  EXPECT_EQ(seen(), std::vector<bool>{true});
  EXPECT_TRUE(ctx.refresh_nudge->take());

  set_obs("ws://127.0.0.1:" + std::to_string(netkit::closed_port()));
  ASSERT_TRUE(eventually([&] { return seen() == std::vector<bool>{true, false}; }));
  EXPECT_FALSE(status::status_snapshot(*hub).obs_streaming);
  EXPECT_EQ(ended.load(), 1);
  EXPECT_TRUE(ctx.refresh_nudge->take());
  watch.reset();
}

// A password changed while connected is another connection: the link it was made with ends and
// a new one identifies with the new password, on the same address.
TEST_F(WatchTest, APasswordChangedWhileConnectedIdentifiesAgainWithIt) {
  obs.password = "first";
  obs.on("GetStreamStatus", ok());
  obs.start();
  set_obs(obs.url(), "first");
  auto ctx = context();
  ctx.timings.watch_tick = 1h;
  ctx.timings.watch_retry = 1ms;
  auto watch = spawn_obs_watch(ctx, hooks());
  ASSERT_TRUE(obs.wait_requests(1));
  ASSERT_EQ(obs.identifies().size(), 1u);

  set_obs(obs.url(), "second");
  ASSERT_TRUE(eventually([&] { return obs.identifies().size() >= 2; })) << "the old link was kept";
  const auto ids = obs.identifies();
  const json::Value* auth = ids[1].find("authentication");
  ASSERT_TRUE(auth && auth->is_string());
  EXPECT_EQ(auth->as_string(), expected_auth("second", obs.salt, obs.challenge));
  watch.reset();
}

TEST_F(WatchTest, LostConnectionIsRetried) {
  obs.on("GetStreamStatus", ok());
  obs.after = [](netkit::WsPeer& peer, const std::string&) { peer.drop(); };
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.watch_retry = 1ms;
  auto watch = spawn_obs_watch(ctx, hooks());
  ASSERT_TRUE(eventually([&] { return obs.connections() >= 3; }));
  watch.reset();
}

// Readings after a reconnect are readings: a stream that ended while the link was down (the
// server switched off, the stream stopped, the server on again) is told to the tip session as
// its stop event would have been, and one that started meanwhile as its start.
TEST_F(WatchTest, AStreamStateChangedWhileTheLinkWasDownIsPassedOn) {
  // Connections 1 and 3 find the stream running, 2 finds it stopped.
  obs.handlers["GetStreamStatus"] = [this](const json::Value&) {
    json::Value d = json::Value::object();
    d["outputActive"] = obs.connections() != 2;
    return ok(d);
  };
  std::atomic<bool> cut{false};
  obs.after = [&cut](netkit::WsPeer& peer, const std::string&) {
    if (cut.exchange(false)) peer.drop();
  };
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.watch_tick = 5ms;
  ctx.timings.watch_retry = 1ms;
  auto watch = spawn_obs_watch(ctx, hooks());
  ASSERT_TRUE(eventually([&] { return seen() == std::vector<bool>{true}; }));
  cut = true;
  ASSERT_TRUE(eventually([&] { return seen() == std::vector<bool>{true, false}; })) << seen().size();
  EXPECT_EQ(ended.load(), 1);
  EXPECT_FALSE(status::status_snapshot(*hub).obs_streaming);
  cut = true;
  ASSERT_TRUE(eventually([&] { return seen() == std::vector<bool>{true, false, true}; })) << seen().size();
  EXPECT_TRUE(status::status_snapshot(*hub).obs_streaming);
  EXPECT_EQ(obs.connections(), 3u);
  watch.reset();
}

// A frozen OBS keeps its socket open and answers nothing: the status says so within the
// answer limit, and is connected with its version again at OBS's first answer, on the same
// connection.
TEST_F(WatchTest, AFrozenObsIsToldAndItsRecoveryAtOnce) {
  std::atomic<bool> frozen{false};
  std::promise<void> thaw;
  auto thawed = thaw.get_future().share();
  obs.handlers["GetStreamStatus"] = [&frozen, thawed](const json::Value&) {
    if (frozen) thawed.wait();
    json::Value d = json::Value::object();
    d["outputActive"] = false;
    return ok(d);
  };
  obs.start();
  set_obs(obs.url());
  Settings s = store::store_get_settings(*store);
  s.stream_app = StreamApp::Obs;
  ASSERT_TRUE(store::store_update_settings(*store, s));
  status::status_set_obs(*hub, status::kStateConnected, "OBS 29.0.2");
  auto ctx = context();
  ctx.timings.watch_tick = 5ms;
  ctx.timings.watch_answer = 50ms;
  auto watch = spawn_obs_watch(ctx, hooks());
  ASSERT_TRUE(obs.wait_requests(3));  // asked at each tick
  frozen = true;
  const bool told = eventually([&] {
    return status::status_snapshot(*hub).obs == status::ServiceStatus{"error", "err.obsTimeout"};
  });
  thaw.set_value();
  ASSERT_TRUE(told) << status::status_snapshot(*hub).obs.detail;
  ASSERT_TRUE(eventually([&] {
    return status::status_snapshot(*hub).obs == status::ServiceStatus{"connected", "OBS 29.0.2"};
  }));
  EXPECT_EQ(obs.connections(), 1u);
  watch.reset();
}

}  // namespace
}  // namespace qb::obs::testing
