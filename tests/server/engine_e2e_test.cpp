// One play through the real store, engine and status hub: the local API starts it, an overlay
// page answers "played" and "ended", and the engine logs it and goes back to idle. Run twice:
// played on the blocking pool, and (with the application's runtime known) on the request's own
// network thread with the log and status work after the answer.

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine/play.hpp"
#include "lib/app_server.hpp"
#include "state/app_state.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "support.hpp"

namespace qb::server::testing {
namespace {

// Polls (real time, bounded) until `pred` holds.
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class EngineEndToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(EngineEndToEnd, ApiPlayReachesThePageAndEndsInTheEngine) {
  rt::Runtime runtime(2, 4);
  qb::testing::TempDir dir("qb-server-e2e");
  rt::ManualClock clock;  // the engine's own end-of-play timer never fires by itself
  auto store = store::store_open(dir.path(), clock).value();
  ASSERT_TRUE(store::modify_settings(*store, [](Settings& s) {
    s.overlay_port = free_port();  // the store turns 0 into the default port, which another test may hold
    s.audio.monitor = false;
  }));
  qb::testing::write_file(store->media_dir() / "horn.wav", std::string(64, '\0'));
  Item card;
  card.name = "Air Horn";
  card.sound = SoundSpec{"horn.wav", 1.0f, 0.0f, 0, std::nullopt, 1000};
  card.cooldown_secs = 0;
  card.user_cooldown_secs = 0;
  std::string id = store::store_save_item(*store, card).value().id;

  auto sink = std::make_shared<status::CapturingEventSink>();
  status::MinVersionCell cell;
  auto state = std::make_shared<AppState>();
  state->store = store;
  state->status = std::make_shared<status::StatusHub>(sink, cell);
  state->overlay_tx = std::make_shared<OverlayBroadcast>(make_overlay_broadcast());
  engine::EnginePorts ports;
  ports.store = store;
  ports.status = state->status;
  ports.overlay = *state->overlay_tx;
  ports.events = sink;
  ports.clock = &clock;
  ports.timers = &clock;
  state->engine = engine::engine_new(std::move(ports));
  if (GetParam()) state->runtime = &runtime;

  OverlayServer server(runtime, app::server_deps(state));
  server.start();
  std::uint16_t port = 0;
  for (int i = 0; i < 500 && port == 0; ++i) {
    auto base = status::status_snapshot(*state->status).server_base;
    if (!base.empty()) port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(port, 0);

  WsClient page(port);
  ASSERT_EQ(page.read(), R"({"type":"tipUrl","url":""})");
  page.send(R"({"type":"hello"})");
  ASSERT_TRUE(page.read());  // stage
  page.send(R"({"type":"audioState","state":"running"})");
  for (int i = 0; i < 500 && status::status_snapshot(*state->status).overlay_audio != "running"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  EXPECT_EQ(get(port, "/api/play/" + id).body, R"({"outcome":"played"})");
  auto play = page.read();
  ASSERT_TRUE(play);
  ASSERT_EQ(play->rfind(R"({"type":"play","playId":")", 0), 0u) << *play;
  std::string play_id = play->substr(25, play->find('"', 25) - 25);
  EXPECT_NE(play->find("/media/horn.wav"), std::string::npos) << *play;
  EXPECT_TRUE(eventually([&] { return status::status_snapshot(*state->status).playing == std::vector<std::string>{id}; }));

  page.send(R"({"type":"played","playId":")" + play_id + R"(","audio":"ok","obs":false})");
  page.send(R"({"type":"ended","playId":")" + play_id + R"("})");
  bool idle = false;
  for (int i = 0; i < 500 && !idle; ++i) {
    idle = status::status_snapshot(*state->status).playing.empty();
    if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(idle);
  ASSERT_TRUE(eventually([&] { return !engine::engine_activity(*state->engine).empty(); }));
  auto log = engine::engine_activity(*state->engine);
  EXPECT_EQ(log.front().outcome, "played");
  EXPECT_TRUE(std::holds_alternative<engine::ApiSource>(log.front().source));
  server.stop();
}

INSTANTIATE_TEST_SUITE_P(Where, EngineEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnTheRequestThread" : "OnTheBlockingPool"; });

}  // namespace
}  // namespace qb::server::testing
