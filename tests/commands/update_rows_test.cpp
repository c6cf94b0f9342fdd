/*
 * Runs analytics, update and feedback commands against a fresh world in each test, checking the
 * JSON answer and, where the command leaves a trace, the recorded signals or the stored settings.
 */
#include <gtest/gtest.h>

#include "commands/command_world.hpp"
#include "store/data/store.hpp"

namespace qb::commands {
namespace {

using testing::CommandWorld;

TEST(UpdateRows, PagesRecordOnlyTheirOwnEvents) {
  CommandWorld w;
  // The refused kind gets the same null as the recorded one, so only the signals list below shows
  // it was dropped.
  EXPECT_EQ(w.call("analytics_track", R"({"kind":"card.added","payload":{"from":"import"}})").value, "null");
  EXPECT_EQ(w.call("analytics_track", R"({"kind":"view.opened","payload":{"view":"memes"}})").value, "null");
  EXPECT_EQ(w.signals->signals(), (std::vector<std::string>{R"(view.opened {"view":"memes"})"}));
}

TEST(UpdateRows, ChecksAreOffWithoutAnEndpointAndFeedbackNeedsACredential) {
  CommandWorld w;
  // The world's services name no update endpoint and hold no device credential.
  auto check = w.call("check_update");
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.value, R"("UPDATES_DISABLED")");
  EXPECT_EQ(w.call("install_update").value, R"("UPDATES_DISABLED")");
  // The raw string's line break falls between two JSON members, where whitespace is allowed.
  auto sent = w.call("send_feedback", R"({"kind":"bug","message":"hello there","context":"manual",
                                          "includeDiagnostics":true})");
  EXPECT_EQ(sent.value, R"("signed_out")");
}

TEST(UpdateRows, FeedbackPromptDoneSavesOnce) {
  CommandWorld w;
  EXPECT_EQ(w.call("feedback_prompt_done").value, "null");
  EXPECT_TRUE(store::store_get_settings(*w.state->store).feedback_prompt_done);
  // Repeating the call once the flag is set is no error.
  EXPECT_EQ(w.call("feedback_prompt_done").value, "null");
}

}  // namespace
}  // namespace qb::commands
