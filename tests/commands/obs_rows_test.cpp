#include <gtest/gtest.h>

#include "commands/command_world.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "testing/ports.hpp"

namespace qb::commands {
namespace {

using testing::CommandWorld;

// Each OBS row answers as the page expects, without OBS running.
TEST(ObsCommands, AnswerThroughTheRouter) {
  CommandWorld w;
  w.state->runtime = &w.runtime;
  Settings s = store::store_get_settings(*w.store);
  s.obs.url = "ws://127.0.0.1:" + std::to_string(qb::testing::held_port(false));  // refused: nothing listens
  ASSERT_TRUE(store::store_update_settings(*w.store, s));

  auto test = w.call("obs_test");
  EXPECT_FALSE(test.ok);
  EXPECT_EQ(test.value, R"("err.obsNotRunning")");
  EXPECT_EQ(w.call("obs_add_overlay").value, R"("err.portInUse")");
  EXPECT_EQ(w.call("obs_check_overlay").value, R"("The overlay server is not running")");
  EXPECT_EQ(w.call("obs_preview_frame", R"({"maxWidth":640})").value, R"("The overlay server is not running")");
  EXPECT_NE(w.call("obs_preview_frame").value.find("invalid args `maxWidth`"), std::string::npos);
  auto targets = w.call("obs_targets");
  EXPECT_FALSE(targets.ok);
  // The window translates it: the key, not the English sentence.
  EXPECT_EQ(targets.value, R"("err.obsNotRunning")");
}

}  // namespace
}  // namespace qb::commands
