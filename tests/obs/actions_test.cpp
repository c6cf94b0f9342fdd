#include "obs/actions.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "engine/play.hpp"
#include "netkit/netkit.hpp"
#include "obs/session.hpp"
#include "obs/support.hpp"
#include "testing/time_scale.hpp"

namespace qb::obs::testing {
namespace {

using obs_action::FilterEnabled;
using obs_action::SourceVisibility;
using obs_action::SwitchScene;

struct ActionsTest : ::testing::Test, ObsFixture {
  FakeObs obs;
  std::shared_ptr<engine::ObsActionQueue> queue;

  void SetUp() override {
    obs.handlers["GetSceneItemId"] = [](const json::Value& q) {
      if (string_member(q, "sourceName") == "Missing") return refused(600, "No source was found");
      json::Value d = json::Value::object();
      d["sceneItemId"] = 7;
      return ok(d);
    };
    json::Value disabled = json::Value::object();
    disabled["sceneItemEnabled"] = false;
    obs.on("GetSceneItemEnabled", ok(disabled));
    obs.on("SetSceneItemEnabled", ok());
    obs.on("SetCurrentProgramScene", ok());
    json::Value scene = json::Value::object();
    scene["currentProgramSceneName"] = "Main";  // OBS 29 sends no "sceneName" here
    obs.on("GetCurrentProgramScene", ok(scene));
    obs.start();
    ObsTimings t;
    t.operation = 5s;
    queue = make_obs_action_queue(runtime, t);
  }

  struct Play {
    rt::OneshotSender<std::monostate> over;
    std::future<Result<void>> answer;
    std::future<engine::ObsRunAnswer> told;  // where a failed run stopped and why
  };
  Play play(std::vector<ObsAction> actions, std::string url = {}) {
    auto [tx, rx] = rt::oneshot<std::monostate>();
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto told = std::make_shared<std::promise<engine::ObsRunAnswer>>();
    Play p{std::move(tx), done->get_future(), told->get_future()};
    EXPECT_TRUE(queue->run(engine::ObsRun{url.empty() ? obs.url() : url, "", std::move(actions), std::move(rx)},
                           [done, told](engine::ObsRunAnswer a) {
                             done->set_value(a.result);
                             told->set_value(std::move(a));
                           }));
    return p;
  }
  std::vector<std::string> sets() {
    std::vector<std::string> out;
    for (const auto& r : obs.requests())
      if (r.type.starts_with("Set")) out.push_back(r.type + json::write_compact(r.data));
    return out;
  }
};

TEST_F(ActionsTest, FailedActionStopsTheRunAndTheFirstIsRevertedAtPlayEnd) {
  auto p = play({SourceVisibility{"Main", "Cam", true, true}, SourceVisibility{"Main", "Missing", false, true},
                 SwitchScene{"Other", false}});
  auto r = p.answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "hide 'Missing' in scene 'Main': OBS GetSceneItemId failed: No source was found");
  auto told = p.told.get();
  EXPECT_EQ(told.failed_action, 1u);
  EXPECT_EQ(told.reason, "err.obsRefused");
  EXPECT_EQ(sets(), std::vector<std::string>{
                        R"(SetSceneItemEnabled{"sceneItemEnabled":true,"sceneItemId":7,"sceneName":"Main"})"});
  auto before = obs.requests().size();
  p.over = {};  // the play ends
  ASSERT_TRUE(obs.wait_requests(before + 1));
  EXPECT_EQ(sets().back(), R"(SetSceneItemEnabled{"sceneItemEnabled":false,"sceneItemId":7,"sceneName":"Main"})");
  for (const auto& t : obs.request_types()) EXPECT_NE(t, "SetCurrentProgramScene");
}

TEST_F(ActionsTest, SharedItemIsRevertedOnceAtTheEndOfTheLastPlay) {
  auto a = play({SourceVisibility{"Main", "Cam", true, true}});
  ASSERT_TRUE(a.answer.get());
  auto b = play({SourceVisibility{"Main", "Cam", true, true}});
  ASSERT_TRUE(b.answer.get());
  auto count = [&](const std::string& type) {
    auto types = obs.request_types();
    return std::count(types.begin(), types.end(), type);
  };
  EXPECT_EQ(count("GetSceneItemEnabled"), 1);
  a.over = {};
  // A marker run after the first end shows that end was handled and sent nothing.
  auto marker = play({SwitchScene{"Marker", false}});
  ASSERT_TRUE(marker.answer.get());
  EXPECT_EQ(count("SetSceneItemEnabled"), 2);
  auto before = obs.requests().size();
  b.over = {};
  ASSERT_TRUE(obs.wait_requests(before + 1));
  EXPECT_EQ(sets().back(), R"(SetSceneItemEnabled{"sceneItemEnabled":false,"sceneItemId":7,"sceneName":"Main"})");
  EXPECT_EQ(count("SetSceneItemEnabled"), 3);
}

TEST_F(ActionsTest, SceneRevertOnlyWhenStillCurrentAndRevertAllWithNothingOpensNothing) {
  queue->revert_all(obs.url(), "");
  auto marker = play({SwitchScene{"Marker", false}});
  ASSERT_TRUE(marker.answer.get());
  EXPECT_EQ(obs.connections(), 1u);  // only the marker's

  // The program scene stays "Main" in the fake: a switch to "S1" is no longer current at the end.
  auto p = play({SwitchScene{"S1", true}, FilterEnabled{"Cam", "Blur", true, false}});
  ASSERT_FALSE(p.answer.get());  // GetSourceFilter is not asked (no revert); SetSourceFilterEnabled is unknown here
  auto before = obs.requests().size();
  queue->revert_all(obs.url(), "");
  ASSERT_TRUE(obs.wait_requests(before + 1));
  auto last = obs.requests().back();
  EXPECT_EQ(last.type, "GetCurrentProgramScene");
  auto after = play({SwitchScene{"Marker", false}});
  ASSERT_TRUE(after.answer.get());
  for (const auto& s : sets()) EXPECT_EQ(s.find(R"("sceneName":"Main")"), std::string::npos) << s;
}

// OBS not there at all: the run stops before its first action, and says OBS is not running.
TEST_F(ActionsTest, UnreachableObsStopsAtTheFirstAction) {
  auto p = play({SwitchScene{"BRB", false}, SwitchScene{"Live", false}},
                "ws://127.0.0.1:" + std::to_string(netkit::closed_port()));
  auto told = p.told.get();
  ASSERT_FALSE(told.result);
  EXPECT_EQ(told.failed_action, 0u);
  EXPECT_EQ(told.reason, "err.obsNotRunning") << told.result.error().display();
}

// OBS stops answering in the middle of a scene switch (frozen): that run is told as OBS not
// answering at its moment, its next action never sent and its connection closed; the cards asked
// meanwhile are dropped once they have waited their short limit; none of them is carried out
// when OBS answers again, and a card asked after that is.
TEST_F(ActionsTest, ActionsAskedWhileObsDoesNotAnswerAreDroppedNotRunAtTheThaw) {
  std::mutex mu;
  std::condition_variable cv;
  bool thawed = false;
  obs.handlers["SetCurrentProgramScene"] = [&](const json::Value&) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return thawed; });
    return ok();
  };
  const auto thaw = [&] {
    {
      std::lock_guard g(mu);
      thawed = true;
    }
    cv.notify_all();
  };
  struct ThawOnExit {
    std::function<void()> thaw;
    ~ThawOnExit() { thaw(); }
  } thaw_on_exit{thaw};
  ObsTimings t;
  t.operation = std::chrono::hours(1);  // only the short limit can tell the cards
  // Room for the later cards to be asked before the first run's moment passes.
  t.action_wait = qb::testing::scaled(500ms);
  queue = make_obs_action_queue(runtime, t);
  auto frozen = play({SwitchScene{"BRB", false}, SwitchScene{"Starting", false}});
  std::vector<Play> late;
  for (const char* scene : {"Intermission", "Ending"}) late.push_back(play({SwitchScene{scene, false}}));
  ASSERT_TRUE(eventually([&] { return sets().size() == 1; }));
  for (auto* p : {&frozen, &late[0], &late[1]}) {
    ASSERT_EQ(p->told.wait_for(qb::testing::scaled(10s)), std::future_status::ready) << "never told";
    auto told = p->told.get();
    ASSERT_FALSE(told.result);
    EXPECT_EQ(told.failed_action, 0u);
    EXPECT_EQ(told.reason, "err.obsTimeout") << told.result.error().display();
  }
  thaw();
  auto after = play({SwitchScene{"Live", false}});
  ASSERT_TRUE(after.answer.get());
  std::vector<std::string> scenes;
  for (const auto& s : sets()) scenes.push_back(s);
  ASSERT_EQ(scenes.size(), 2u) << scenes.back();
  EXPECT_NE(scenes[0].find("BRB"), std::string::npos) << scenes[0];
  EXPECT_NE(scenes[1].find("Live"), std::string::npos) << scenes[1];
}

// An OBS that takes the connection and never says hello: the run is told at its moment and sends
// nothing, however long the operation's own limit.
TEST_F(ActionsTest, ARunNotBegunByItsMomentSendsNothing) {
  FakeObs mute;
  mute.hello = false;
  mute.start();
  ObsTimings t;
  t.operation = std::chrono::hours(1);
  t.action_wait = 50ms;
  queue = make_obs_action_queue(runtime, t);
  auto p = play({SwitchScene{"BRB", false}}, mute.url());
  ASSERT_EQ(p.told.wait_for(qb::testing::scaled(10s)), std::future_status::ready) << "never told";
  auto told = p.told.get();
  ASSERT_FALSE(told.result);
  EXPECT_EQ(told.reason, "err.obsTimeout") << told.result.error().display();
  EXPECT_TRUE(mute.requests().empty());
}

// The engine hands a card's actions to this queue only while the streaming app is OBS: with
// "Other" OBS hears nothing and nothing is logged as failed; switching back runs them again.
TEST_F(ActionsTest, ACardsActionsReachObsOnlyWhileTheStreamingAppIsObs) {
  engine::EnginePorts ports;
  ports.store = store;
  ports.status = hub;
  ports.overlay = make_overlay_broadcast();
  ports.events = sink;
  ports.obs = queue;
  auto e = engine::engine_new(std::move(ports));
  auto app = [&](StreamApp a) {
    Settings s = store::store_get_settings(*store);
    s.obs.url = obs.url();
    s.stream_app = a;
    ASSERT_TRUE(store::store_update_settings(*store, s));
  };
  Item card;
  card.name = "BRB";
  card.text = TextSpec{};
  card.obs_actions = {SwitchScene{"BRB", false}};
  card = *store::store_save_item(*store, card);

  app(StreamApp::Other);
  EXPECT_EQ(engine::engine_play_manual(*e, card), "offline");  // played; no overlay page shows it
  app(StreamApp::Obs);
  engine::engine_play_manual(*e, card);
  // One worker takes the runs in order: had the first play sent one, OBS would have seen it first.
  ASSERT_TRUE(obs.wait_requests(1));
  EXPECT_EQ(obs.connections(), 1u);
  EXPECT_EQ(sets(), std::vector<std::string>{R"(SetCurrentProgramScene{"sceneName":"BRB"})"});
  for (const auto& entry : engine::engine_activity(*e)) EXPECT_NE(entry.outcome, "error") << entry.detail;
}

TEST(ObsActions, Descriptions) {
  EXPECT_EQ(describe_obs_action(SwitchScene{"S", true}), "switch to scene 'S'");
  EXPECT_EQ(describe_obs_action(SourceVisibility{"Main", "Cam", false, true}), "hide 'Cam' in scene 'Main'");
  EXPECT_EQ(describe_obs_action(FilterEnabled{"Cam", "Blur", true, true}), "enable filter 'Blur' on 'Cam'");
}

}  // namespace
}  // namespace qb::obs::testing
