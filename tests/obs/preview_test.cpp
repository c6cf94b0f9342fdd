#include "obs/preview.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "json/parse.hpp"
#include "obs/session.hpp"
#include "obs/support.hpp"

namespace qb::obs::testing {
namespace {

struct PreviewTest : ::testing::Test, ObsFixture {
  FakeObs obs;
  void SetUp() override {
    json::Value scene = json::Value::object();
    scene["currentProgramSceneName"] = "Main";  // OBS 29 sends no "sceneName" here
    obs.on("GetCurrentProgramScene", ok(scene));
    json::Value video = json::Value::object();
    video["baseWidth"] = 1080;
    video["baseHeight"] = 1920;
    obs.on("GetVideoSettings", ok(video));
    // As OBS 29 answers: its own "jpg" media type, and sizes and qualities out of its bounds refused.
    obs.handlers["GetSourceScreenshot"] = [](const json::Value& q) {
      for (const char* dim : {"imageWidth", "imageHeight"})
        if (auto v = i64_member(q, dim); v && (*v < 8 || *v > 4096)) return refused(402, dim);
      if (auto v = i64_member(q, "imageCompressionQuality"); v && (*v < -1 || *v > 100))
        return refused(402, "imageCompressionQuality");
      json::Value shot = json::Value::object();
      shot["imageData"] = "data:image/jpg;base64,QUJD";
      return ok(shot);
    };
    auto items = json::parse(R"({"sceneItems":[
        {"sceneItemId":3,"sourceName":"Overlay","inputKind":"browser_source","sceneItemEnabled":true,
         "sceneItemTransform":{"sourceWidth":1080,"sourceHeight":1920,"positionX":0,"positionY":0,"scaleX":1,"scaleY":1,"alignment":5}},
        {"sceneItemId":4,"sourceName":"Hidden","inputKind":"browser_source","sceneItemEnabled":false}]})");
    obs.on("GetSceneItemList", ok(*items));
    json::Value settings = json::Value::object();
    settings["inputSettings"]["url"] = "http://127.0.0.1:7840/overlay?w=1080&h=1920";
    obs.on("GetInputSettings", ok(settings));
    status::status_set_server_started(*hub, "http://127.0.0.1:7840/overlay?w=1080&h=1920", std::nullopt, 7840);
  }
  // The canvas OBS answers: portrait, landscape once `switched`.
  std::atomic<bool> switched{false};
  void answer_wide_once_switched() {
    obs.handlers["GetVideoSettings"] = [this](const json::Value&) {
      json::Value video = json::Value::object();
      video["baseWidth"] = switched ? 1920 : 1080;
      video["baseHeight"] = switched ? 1080 : 1920;
      return ok(video);
    };
  }
  // The canvas one frame answers, as "WxH".
  std::string canvas_of(const ObsContext& ctx) {
    auto frame = run(obs_preview_frame(ctx, 640));
    EXPECT_TRUE(frame) << frame.error().display();
    auto v = json::parse(frame ? *frame : "{}");
    const json::Value* c = v ? v->find("canvas") : nullptr;
    return c ? std::to_string(u64_member(*c, "w").value_or(0)) + "x" + std::to_string(u64_member(*c, "h").value_or(0))
             : std::string();
  }
};

TEST_F(PreviewTest, PortraitCanvasFrameOnAKeptConnection) {
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  auto frame = run(obs_preview_frame(ctx, 640));
  ASSERT_TRUE(frame) << frame.error().display();
  EXPECT_EQ(
      *frame,
      R"({"image":"data:image/jpeg;base64,QUJD","canvas":{"w":1080,"h":1920},"overlayRect":{"x":0.0,"y":0.0,"w":1.0,"h":1.0,"label":""},"scene":"Main"})");
  std::optional<Received> shot;
  for (const auto& r : obs.requests())
    if (r.type == "GetSourceScreenshot") shot = r;
  ASSERT_TRUE(shot);
  EXPECT_EQ(u64_member(shot->data, "imageWidth"), 640u);
  EXPECT_EQ(u64_member(shot->data, "imageHeight"), 1137u);

  ASSERT_TRUE(run(obs_preview_frame(ctx, 640)));
  EXPECT_EQ(obs.connections(), 1u);
  // A width OBS would refuse is raised to its smallest.
  auto tiny = run(obs_preview_frame(ctx, 0));
  ASSERT_TRUE(tiny) << tiny.error().display();
  auto types = obs.request_types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "GetVideoSettings"), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "GetSceneItemList"), 1);  // the place is reused
}

// A profile switch in OBS brings another canvas: the kept connection hears of it and the next
// frame answers the new size, without waiting for the connection to go idle.
TEST_F(PreviewTest, AProfileSwitchToAnotherCanvasShowsInTheNextFrame) {
  answer_wide_once_switched();
  std::atomic<bool> told{false};
  obs.after = [&](netkit::WsPeer& peer, const std::string& type) {
    if (type != "GetSourceScreenshot" || !switched || told) return;
    told = obs.event(
        peer,
        R"({"op":5,"d":{"eventType":"CurrentProfileChanged","eventIntent":2,"eventData":{"profileName":"Wide"}}})");
  };
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.overlay_cache = std::chrono::hours(1);  // only OBS's word can bring the new canvas
  const auto canvas = [&] { return canvas_of(ctx); };
  EXPECT_EQ(canvas(), "1080x1920");
  switched = true;
  EXPECT_EQ(canvas(), "1080x1920");  // the event follows this frame's picture
  // Sent once the picture is answered, which the frame may return before.
  ASSERT_TRUE(eventually([&] { return told.load(); }));
  EXPECT_EQ(canvas(), "1920x1080");
  EXPECT_EQ(obs.connections(), 1u);
}

// OBS's own settings dialog changes the canvas without an event: the frame that reads the
// overlay's place again reads the canvas with it.
TEST_F(PreviewTest, ACanvasChangedWithoutAnEventShowsOnceThePlaceIsDue) {
  answer_wide_once_switched();
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.overlay_cache = 0ms;  // every frame's place is due
  const auto canvas = [&] { return canvas_of(ctx); };
  EXPECT_EQ(canvas(), "1080x1920");
  switched = true;
  EXPECT_EQ(canvas(), "1920x1080");
  EXPECT_EQ(obs.connections(), 1u);
}

TEST_F(PreviewTest, SilentObsAndNoServer) {
  obs.answer = false;
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.preview = 300ms;
  auto frame = run(obs_preview_frame(ctx, 640));
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().display(), "OBS did not respond within 0.3 seconds");
  EXPECT_EQ(timeout_error(5s).display(), "OBS did not respond within 5 seconds");

  status::status_clear_overlay_url(*hub);
  auto none = run(obs_preview_frame(ctx, 640));
  EXPECT_EQ(none.error().display(), "The overlay server is not running");
}

TEST_F(PreviewTest, IdleConnectionIsClosed) {
  obs.start();
  set_obs(obs.url());
  auto ctx = context();
  ctx.timings.preview_idle = 1ms;
  ctx.timings.preview_idle_check = 1ms;
  ASSERT_TRUE(run(obs_preview_frame(ctx, 640)));
  // Once the idle watcher closed the kept connection, the next frame opens a new one.
  ASSERT_TRUE(eventually([&] {
    (void)run(obs_preview_frame(ctx, 640));
    return obs.connections() >= 2;
  }));
}

}  // namespace
}  // namespace qb::obs::testing
