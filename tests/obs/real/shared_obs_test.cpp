// Against one real OBS Studio 29 for the whole file (its start is the costly part): WebSocket
// server on, with a password, streaming to a loopback nginx.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <iostream>

#include "engine/play_world.hpp"
#include "ids/ids.hpp"
#include "obs/actions.hpp"
#include "obs/overlay.hpp"
#include "obs/preview.hpp"
#include "obs/probe.hpp"
#include "obs/real/peers.hpp"
#include "obs/session.hpp"
#include "obs/support.hpp"
#include "obs/targets.hpp"
#include "obs/watcher.hpp"
#include "store/data/base64.hpp"
#include "testing/time_scale.hpp"
#include "testing/xvfb.hpp"

namespace qb::obs::testing {
namespace {

using obs_action::FilterEnabled;
using obs_action::SourceVisibility;
using obs_action::SwitchScene;

struct SharedObs {
  qb::testing::Xvfb display;
  RtmpServer rtmp;
  qb::testing::TempDir home{"qb-obs-real"};
  std::uint16_t port = netkit::unused_port();
  std::string password = "pw-" + ids::uuid_v4().substr(0, 8);
  RealObs obs{home.path() / "config", display.display()};
  bool ok = false;

  SharedObs() {
    if (!display.ok() || !rtmp.ok()) return;
    obs.write_settings({.ws_port = port, .password = password, .rtmp_port = rtmp.port()});
    ok = obs.start();
  }
};

// OBS runs on after a case that froze it, however the case ends.
struct ThawAtTheEnd {
  RealObs& obs;
  ~ThawAtTheEnd() { obs.thaw(); }
};

class SharedObsTest : public ::testing::Test, public ObsFixture {
 protected:
  static inline SharedObs* peer = nullptr;
  static void SetUpTestSuite() { peer = new SharedObs(); }
  static void TearDownTestSuite() {
    delete peer;
    peer = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(peer->display.ok()) << "no X server";
    ASSERT_TRUE(peer->rtmp.ok()) << "nginx with its RTMP module did not start";
    ASSERT_TRUE(peer->ok) << "OBS did not start:\n" << peer->obs.log();
    set_obs(url(), peer->password);
    // The overlay page's address, as the local server publishes it (nothing need listen there).
    status::status_set_server_started(*hub, "http://127.0.0.1:7840/overlay", std::nullopt, 7840);
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(peer->port); }
  // A play world linked to this OBS, and its card: a picture that switches the scene to "BRB".
  Item switching_card(engine::testing::PlayWorld& p) {
    p.settings([&](Settings& s) {
      s.stream_app = StreamApp::Obs;
      s.obs.url = url();
      s.obs.password = peer->password;
    });
    Item card = engine::testing::image_card("brb");
    card.obs_actions = {SwitchScene{"BRB", false}};
    return p.save(card);
  }
  // The time limits only bound a hang here: OBS under load takes its time.
  ObsContext real_context() {
    auto c = context();
    c.timings.operation = 60s;
    c.timings.preview = 60s;
    return c;
  }

  // One request over a connection of the test's own, as a remote control would send it.
  json::Value ask(const std::string& type, json::Value data = json::Value::object()) {
    const ObsSettings s{url(), peer->password};
    auto answer = run([](rt::Runtime& rt, ObsSettings s, std::string type,
                         json::Value data) -> boost::asio::awaitable<Result<json::Value>> {
      auto client = co_await obs_connect(rt, s);
      if (!client) co_return fail(client.error());
      auto r = co_await obs_request(*client, type, data);
      co_await close(*client);
      co_return r;
    }(runtime, s, type, std::move(data)));
    EXPECT_TRUE(answer) << type << ": " << answer.error().display();
    return answer ? *answer : json::Value();
  }
  std::string program_scene() {
    return string_member(ask("GetCurrentProgramScene"), "currentProgramSceneName").value_or("");
  }
  bool logo_visible() {
    json::Value q = json::Value::object();
    q["sceneName"] = "Main";
    q["sceneItemId"] = 1;
    return bool_member(ask("GetSceneItemEnabled", q), "sceneItemEnabled").value_or(false);
  }
  bool tint_enabled() {
    json::Value q = json::Value::object();
    q["sourceName"] = "Logo";
    q["filterName"] = "Tint";
    return bool_member(ask("GetSourceFilter", q), "filterEnabled").value_or(false);
  }
};

TEST_F(SharedObsTest, TestAnswersTheVersionAndAWrongPasswordIsToldAsSuch) {
  auto version = run(obs_test(real_context()));
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(*version, "OBS 29.0.2");
  EXPECT_EQ(status::status_snapshot(*hub).obs, (status::ServiceStatus{"connected", "OBS 29.0.2"}));

  set_obs(url(), "wrong");
  auto wrong = run(obs_test(real_context()));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "err.obsPassword");
}

// Debian's OBS comes without the Browser source plug-in: OBS answers, only the overlay cannot go in.
TEST_F(SharedObsTest, AddToObsWithoutTheBrowserSourceSaysWhyAndTheStatusStaysConnected) {
  ASSERT_TRUE(run(obs_test(real_context())));
  auto added = run(obs_add_overlay(real_context()));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display(), "err.obsNoBrowserSource");
  EXPECT_EQ(status::status_snapshot(*hub).obs, (status::ServiceStatus{"connected", "OBS 29.0.2"}));
  // The check tells the same, and names what a card gives that this OBS lacks.
  Item card;
  card.id = "c";
  card.name = "Card c";
  card.obs_actions = {SwitchScene{"Gone", true}};
  auto checked = run(obs_check_overlay(real_context(), {card}));
  ASSERT_TRUE(checked) << checked.error().display();
  EXPECT_FALSE(checked->browser_source);
  EXPECT_EQ(checked->stale_names, (std::vector<StaleName>{{"c", "Card c", "scene", "Gone"}}));
}

TEST_F(SharedObsTest, TargetsInTheOrderOfObsOwnLists) {
  auto targets = run(obs_targets(real_context()));
  ASSERT_TRUE(targets) << targets.error().display();
  EXPECT_EQ(
      *targets,
      R"({"scenes":[{"name":"Main","sources":[{"name":"Backdrop","filters":[]},{"name":"Logo","filters":["Tint"]}]},{"name":"BRB","sources":[{"name":"Backdrop","filters":[]}]}]})");
}

TEST_F(SharedObsTest, ActionsTakeEffectAndAreRevertedWhenThePlayEnds) {
  ObsTimings t;
  t.operation = 60s;  // a bound against a hang only
  auto queue = make_obs_action_queue(runtime, t);
  auto play = [&](std::vector<ObsAction> actions, rt::OneshotSender<std::monostate>& over) {
    auto [tx, rx] = rt::oneshot<std::monostate>();
    over = std::move(tx);
    auto answer = std::make_shared<std::promise<engine::ObsRunAnswer>>();
    auto got = answer->get_future();
    EXPECT_TRUE(queue->run(engine::ObsRun{url(), peer->password, std::move(actions), std::move(rx)},
                           [answer](engine::ObsRunAnswer a) { answer->set_value(std::move(a)); }));
    return got.get();
  };

  rt::OneshotSender<std::monostate> over;
  auto ran = play({SwitchScene{"BRB", true}, SourceVisibility{"Main", "Logo", false, true},
                   FilterEnabled{"Logo", "Tint", true, true}},
                  over);
  ASSERT_TRUE(ran.result) << ran.result.error().display();
  EXPECT_EQ(program_scene(), "BRB");
  EXPECT_FALSE(logo_visible());
  EXPECT_TRUE(tint_enabled());
  over = {};  // the play ends
  ASSERT_TRUE(settles([&] { return program_scene() == "Main" && logo_visible() && !tint_enabled(); }));

  rt::OneshotSender<std::monostate> over2;
  auto refused = play({SwitchScene{"No such scene", false}}, over2);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.reason, "err.obsRefused");
  EXPECT_EQ(program_scene(), "Main");
}

// A scene switch asked while OBS is hung (stopped by its PID) is told as OBS not answering at its
// moment, its connection closed, and it never lands when OBS runs on; a card after that does.
TEST_F(SharedObsTest, ASceneSwitchAskedWhileObsIsFrozenDoesNotLandAtTheThaw) {
  ObsTimings t;
  t.operation = std::chrono::hours(1);  // only the run's moment can end it
  t.action_wait = 1s;
  auto queue = make_obs_action_queue(runtime, t);
  auto ask = [&](std::vector<ObsAction> actions, rt::OneshotSender<std::monostate>& over) {
    auto [tx, rx] = rt::oneshot<std::monostate>();
    over = std::move(tx);
    auto answer = std::make_shared<std::promise<engine::ObsRunAnswer>>();
    auto got = answer->get_future();
    EXPECT_TRUE(queue->run(engine::ObsRun{url(), peer->password, std::move(actions), std::move(rx)},
                           [answer](engine::ObsRunAnswer a) { answer->set_value(std::move(a)); }));
    return got;
  };
  ASSERT_EQ(program_scene(), "Main");
  const ThawAtTheEnd thaw_always{peer->obs};
  peer->obs.freeze();
  rt::OneshotSender<std::monostate> over;
  auto frozen = ask({SwitchScene{"BRB", false}}, over);
  ASSERT_EQ(frozen.wait_for(qb::testing::scaled(30s)), std::future_status::ready) << "never told";
  const auto told = frozen.get();
  ASSERT_FALSE(told.result);
  EXPECT_EQ(told.reason, "err.obsTimeout") << told.result.error().display();
  peer->obs.thaw();
  rt::OneshotSender<std::monostate> over2;
  auto after = ask({SourceVisibility{"Main", "Logo", true, false}}, over2).get();
  ASSERT_TRUE(after.result) << after.result.error().display();
  EXPECT_EQ(program_scene(), "Main") << "the switch asked while OBS was hung landed at the thaw";
}

TEST_F(SharedObsTest, PreviewFramesOfTheProgramScene) {
  auto ctx = real_context();
  for (std::uint32_t width : {320u, 0u}) {
    auto frame = run(obs_preview_frame(ctx, width));
    ASSERT_TRUE(frame) << width << ": " << frame.error().display();
    auto v = json::parse(*frame);
    ASSERT_TRUE(v);
    const std::string image = string_member(*v, "image").value_or("");
    EXPECT_TRUE(image.starts_with("data:image/jpeg;base64,/9j/")) << image.substr(0, 40);  // a JPEG's first bytes
    EXPECT_NE(frame->find(R"("canvas":{"w":640,"h":360})"), std::string::npos) << *frame;
    EXPECT_TRUE(v->find("overlayRect")->is_null());
    EXPECT_EQ(string_member(*v, "scene"), "Main");
  }
}

// The size of a JPEG picture, from its frame header.
std::string jpeg_size(const std::string& data_url) {
  const auto at = data_url.find(";base64,");
  auto bytes = store::decode_base64(at == std::string::npos ? "" : data_url.substr(at + 8));
  if (!bytes) return "?";
  const auto& b = *bytes;
  for (std::size_t i = 2; i + 8 < b.size();) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return "?";
    const auto marker = static_cast<unsigned char>(b[i + 1]);
    const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(b[k])); };
    if (marker >= 0xC0 && marker <= 0xC3)
      return std::to_string(byte(i + 7) << 8 | byte(i + 8)) + "x" + std::to_string(byte(i + 5) << 8 | byte(i + 6));
    i += 2 + (byte(i + 2) << 8 | byte(i + 3));
  }
  return "?";
}

// A profile switch to a vertical canvas while the preview keeps its connection: the next
// previews answer the new canvas, and the picture has its shape.
TEST_F(SharedObsTest, AProfileSwitchToAnotherCanvasShowsInThePreview) {
  auto ctx = real_context();
  ctx.timings.overlay_cache = std::chrono::hours(1);  // only OBS's word can bring the new canvas
  const auto frame = [&] {
    auto f = run(obs_preview_frame(ctx, 320));
    EXPECT_TRUE(f) << f.error().display();
    return f ? json::parse(*f).value_or(json::Value()) : json::Value();
  };
  const auto canvas = [](const json::Value& f) {
    const json::Value* c = f.find("canvas");
    return c ? std::to_string(u64_member(*c, "w").value_or(0)) + "x" + std::to_string(u64_member(*c, "h").value_or(0))
             : std::string();
  };
  ASSERT_EQ(canvas(frame()), "640x360");

  auto profile = [&](const char* type, const char* name) {
    json::Value q = json::Value::object();
    q["profileName"] = name;
    ask(type, q);
  };
  profile("CreateProfile", "Vertical");  // and switches to it
  struct Back {
    std::function<void()> undo;
    ~Back() { undo(); }
  } back{[&] {
    profile("SetCurrentProfile", "Quibbet");
    profile("RemoveProfile", "Vertical");
  }};
  json::Value video = json::Value::object();
  video["baseWidth"] = 1080;
  video["baseHeight"] = 1920;
  video["outputWidth"] = 540;
  video["outputHeight"] = 960;
  ask("SetVideoSettings", video);
  // The streamer's switch: from the landscape profile to the vertical one.
  profile("SetCurrentProfile", "Quibbet");
  profile("SetCurrentProfile", "Vertical");
  ASSERT_EQ(u64_member(ask("GetVideoSettings"), "baseHeight"), 1920u);
  json::Value last;
  ASSERT_TRUE(settles([&] { return canvas(last = frame()) == "1080x1920"; })) << canvas(last);
  std::cout << "figure: preview after the switch: canvas " << canvas(last) << ", picture "
            << jpeg_size(string_member(last, "image").value_or("")) << "\n";
}

TEST_F(SharedObsTest, StreamStartAndStopAreFollowedAndARecordingAloneIsNoStream) {
  StreamNotices stream;
  auto ctx = real_context();
  auto watch = spawn_obs_watch(ctx, stream.hooks());

  ask("StartStream");
  ASSERT_TRUE(settles([&] { return stream.seen() == std::vector<bool>{true}; })) << stream.seen().size();
  EXPECT_TRUE(status::status_snapshot(*hub).obs_streaming);
  ask("StartRecord");
  ASSERT_TRUE(settles([&] { return bool_member(ask("GetRecordStatus"), "outputActive") == true; }));
  ask("StopRecord");
  ask("StopStream");
  ASSERT_TRUE(settles([&] { return stream.seen() == std::vector<bool>{true, false}; })) << stream.seen().size();
  EXPECT_FALSE(status::status_snapshot(*hub).obs_streaming);
  EXPECT_EQ(stream.ended.load(), 1);
  watch.reset();
}

// A scene renamed in OBS while a card names it. The card's play fails only its action, told in
// its activity entry, and OBS stays connected with its version, play after play; the stream
// check's listing names the old name.
TEST_F(SharedObsTest, ASceneRenamedInObsFailsOnlyTheActionAndObsStaysConnected) {
  auto rename = [&](const char* from, const char* to) {
    json::Value q = json::Value::object();
    q["sceneName"] = from;
    q["newSceneName"] = to;
    ask("SetSceneName", q);
  };
  rename("BRB", "Be right back");
  struct Back {
    std::function<void()> undo;
    ~Back() { undo(); }
  } back{[&] { rename("Be right back", "BRB"); }};

  ObsTimings t;
  t.operation = 60s;  // a bound against a hang only
  engine::testing::PlayWorld p(nullptr, false, make_obs_action_queue(runtime, t));
  auto page = p.w.overlay.subscribe();
  const Item card = switching_card(p);
  status::status_set_obs(*p.w.hub, status::kStateConnected, "OBS 29.0.2");  // as the probe found it
  for (std::size_t play = 1; play <= 2; ++play) {
    p.play(card, engine::HotkeySource{});
    ASSERT_TRUE(settles([&] {
      auto log = p.log();
      return std::count_if(log.begin(), log.end(), [](const auto& e) { return e.outcome == "error"; }) ==
             static_cast<long>(play);
    }));
    // The refusal's entry, wherever it lands beside the play's own.
    for (const auto& entry : p.log()) {
      if (entry.outcome == "error") {
        EXPECT_EQ(entry.detail, R"(err.obsAction.switchScene{"scene":"BRB","reason":"err.obsRefused"})");
      }
    }
    EXPECT_EQ(p.status().obs, (status::ServiceStatus{"connected", "OBS 29.0.2"}));
    std::cout << "figure: OBS status after a refused name (play " << play << "): " << p.status().obs.state << " / "
              << p.status().obs.detail << "\n";
  }
  EXPECT_EQ(program_scene(), "Main");

  const ObsSettings s{url(), peer->password};
  auto targets = run([](rt::Runtime& rt, ObsSettings s) -> boost::asio::awaitable<Result<ObsTargets>> {
    auto client = co_await obs_connect(rt, s);
    if (!client) co_return fail(client.error());
    co_return co_await list_obs_targets(*client);
  }(runtime, s));
  ASSERT_TRUE(targets) << targets.error().display();
  EXPECT_EQ(stale_obs_names({card}, *targets), (std::vector<StaleName>{{"brb", card.name, "scene", "BRB"}}));
}

// OBS hung (stopped by its PID) while a card that switches the scene plays: the picture is on the
// page at once, and the switch is told in the activity as OBS not answering at its moment, while
// OBS is still hung.
TEST_F(SharedObsTest, ACardPlayedWhileObsIsFrozenShowsAtOnceAndItsSwitchIsToldAtItsMoment) {
  ObsTimings t;
  t.operation = std::chrono::hours(1);      // only the run's moment can end it
  t.action_wait = qb::testing::scaled(1s);  // long enough for the play to go out before it
  engine::testing::PlayWorld p(nullptr, false, make_obs_action_queue(runtime, t));
  auto page = p.w.overlay.subscribe();
  const Item card = switching_card(p);
  const auto errors = [&] {
    std::vector<std::string> out;
    for (const auto& entry : p.log())
      if (entry.outcome == "error") out.push_back(entry.detail);
    return out;
  };
  ASSERT_EQ(program_scene(), "Main");

  const ThawAtTheEnd thaw_always{peer->obs};
  peer->obs.freeze();
  const auto played = p.play(card, engine::HotkeySource{});
  ASSERT_TRUE(played.play_id) << played.outcome << ": " << played.detail;
  auto shown = page.try_recv();
  auto* message = std::get_if<OverlayMessage>(&shown);
  ASSERT_TRUE(message && std::holds_alternative<OverlayPlay>(*message)) << "the picture waited for OBS";
  EXPECT_EQ(std::get<OverlayPlay>(*message).item_id, "brb");
  EXPECT_TRUE(errors().empty()) << "the play waited for OBS to answer";

  ASSERT_TRUE(settles([&] { return !errors().empty(); })) << "the switch was never told";
  EXPECT_EQ(errors(),
            std::vector<std::string>{R"(err.obsAction.switchScene{"scene":"BRB","reason":"err.obsTimeout"})"});
  EXPECT_EQ(p.status().obs, (status::ServiceStatus{"error", "err.obsTimeout"}));
  peer->obs.thaw();
}

// OBS hung (stopped by its PID) keeps the watcher's socket open and answers nothing: the status
// says so within seconds, and is connected again as soon as OBS runs on.
TEST_F(SharedObsTest, AFrozenObsIsToldWithinSecondsAndItsRecoveryAtOnce) {
  Settings settings = store::store_get_settings(*store);
  settings.stream_app = StreamApp::Obs;
  ASSERT_TRUE(store::store_update_settings(*store, settings));
  StreamNotices stream;
  auto ctx = real_context();
  // Only the watcher's word can tell it: no probe of the refresh runs out meanwhile.
  ctx.timings.operation = std::chrono::hours(1);
  ctx.timings.refresh_period = std::chrono::hours(1);
  ctx.refresh_nudge = std::make_shared<RefreshNudge>();
  auto refresh = start_obs_refresh_status(ctx);
  auto watch = spawn_obs_watch(ctx, stream.hooks());
  ASSERT_TRUE(settles([&] { return status::status_snapshot(*hub).obs.detail == "OBS 29.0.2"; }));

  const ThawAtTheEnd thaw_always{peer->obs};
  using Clock = std::chrono::steady_clock;
  const auto frozen_at = Clock::now();
  peer->obs.freeze();
  ASSERT_TRUE(settles([&] {
    return status::status_snapshot(*hub).obs == status::ServiceStatus{"error", "err.obsTimeout"};
  })) << status::status_snapshot(*hub).obs.detail;
  const auto told = Clock::now() - frozen_at;
  const auto thawed_at = Clock::now();
  peer->obs.thaw();
  ASSERT_TRUE(settles([&] {
    return status::status_snapshot(*hub).obs == status::ServiceStatus{"connected", "OBS 29.0.2"};
  })) << status::status_snapshot(*hub).obs.detail;
  const auto back = Clock::now() - thawed_at;
  using ms = std::chrono::milliseconds;
  std::cout << "figure: OBS frozen: " << std::chrono::duration_cast<ms>(told).count()
            << " ms to error/err.obsTimeout; thawed: " << std::chrono::duration_cast<ms>(back).count()
            << " ms to connected/OBS 29.0.2\n";
  watch.reset();
  refresh.reset();
}

}  // namespace
}  // namespace qb::obs::testing
