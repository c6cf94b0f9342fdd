/*
 * Sends speech and chat commands to the router by name with JSON text and checks the JSON that
 * comes back.
 */
#include <gtest/gtest.h>

#include "commands/command_world.hpp"

namespace qb::commands {
namespace {

using testing::CommandWorld;

TEST(SpeechCommands, AnswerThroughTheRouter) {
  CommandWorld w;
  EXPECT_EQ(w.call("preview_tts", R"({"template":"{message}","message":"","voice":""})").value,
            R"("err.ttsNothingToSay")");
  // An empty `voice` passes the argument check above, while an absent one is refused by its key.
  EXPECT_EQ(w.call("preview_tts", R"({"template":"{message}","message":"hi"})").value,
            R"("invalid args `voice` for command `preview_tts`: command preview_tts missing required key voice")");
  EXPECT_EQ(w.call("twitch_reconnect").value, "null");
  // The answer is a bare null, so the request left in the state is what shows the command acted.
  EXPECT_TRUE(w.state->chat_reconnect->try_take());
  auto voices = w.call("list_voices");
  ASSERT_TRUE(voices.ok) << voices.value;
  EXPECT_NE(voices.value.find(R"j({"name":"English (America)","language":"en-us"})j"), std::string::npos);
}

}  // namespace
}  // namespace qb::commands
