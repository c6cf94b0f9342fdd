// A save held inside its flush (a slow disk) keeps nothing on the network thread waiting: with a
// library, a settings or a trash list save (a sound replace) stopped there, an API play is answered, its frame reaches
// the overlay page and /api/status answers. The real store, engine and status hub sit behind the real server over
// loopback.

#include <gtest/gtest.h>

#include <thread>

#include "engine/control.hpp"
#include "engine/engine.hpp"
#include "real_app.hpp"
#include "shell/app_server.hpp"
#include "state/app_state.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/fixture.hpp"
#include "store/data/store.hpp"
#include "support.hpp"

namespace qb::server::testing {
namespace {

class SaveInItsFlush : public ::testing::TestWithParam<const char*> {};

TEST_P(SaveInItsFlush, PlaysStatusAndTheOverlayFrameGoOn) {
  RealApp app(/*on_request_thread=*/true, PlayMode::Overlap);
  ASSERT_NE(app.port, 0);
  WsClient page(app.port);
  ASSERT_EQ(page.read(), R"({"type":"tipUrl","url":""})");
  page.send(R"({"type":"hello"})");
  ASSERT_TRUE(page.read());  // stage
  page.send(R"({"type":"audioState","state":"running"})");
  ASSERT_TRUE(::qb::testing::eventually(
      [&] { return status::status_snapshot(*app.state->status).overlay_audio == "running"; }));

  const std::string file = GetParam();
  store::testing::HeldSaves held(file);
  std::thread saver([&] {
    if (file == "trash.json") {
      // A sound replace lists the file it drops before the save that drops it.
      store::begin_release(*app.store, {"replaced.wav"});
    } else if (file == "library.json") {
      Item other;
      other.name = "Other";
      EXPECT_TRUE(store::store_save_item(*app.store, other));
    } else {
      EXPECT_TRUE(store::modify_settings(*app.store, [](Settings& s) { s.max_queue = 9; }));
    }
  });
  held.wait_entered(1);

  for (const std::string& target : {"/api/play/" + app.id, std::string("/api/play/air%20horn")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(get(app.port, target).body, R"({"outcome":"played"})");
    auto play = page.read();
    ASSERT_TRUE(play);
    EXPECT_EQ(play->rfind(R"({"type":"play","playId":")", 0), 0u) << *play;
  }
  EXPECT_EQ(get(app.port, "/api/status").status, 200u);
  EXPECT_EQ(store::store_get_items(*app.store).size(), 1u);  // the held save is not published yet

  held.release();
  saver.join();
  EXPECT_EQ(store::store_get_items(*app.store).size(), file == "library.json" ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Held, SaveInItsFlush, ::testing::Values("library.json", "settings.json", "trash.json"),
                         [](const auto& info) {
                           return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

}  // namespace
}  // namespace qb::server::testing
