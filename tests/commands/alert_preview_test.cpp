/*
 * Runs the streamer_test command from its JSON arguments to its JSON answer, and reads what it
 * sent from the overlay channel. Calls are made and read on one thread, so a play must already be
 * in the channel when the command returns.
 */
#include <gtest/gtest.h>

#include "commands/command_world.hpp"
#include "engine/fakes.hpp"
#include "engine/money.hpp"

namespace qb::commands {
namespace {

// The receiver is declared after the world because it subscribes to that world's overlay. This
// subscription also stands for a connected page: without one the command answers offline.
class StreamerTest : public ::testing::Test {
 protected:
  // The play the overlay page received, if any.
  std::optional<OverlayPlay> shown() {
    // Messages of other kinds are read past. Whatever is not a message ends the search, so a
    // lagging receiver also counts as no play.
    while (true) {
      auto m = page.try_recv();
      if (!std::holds_alternative<OverlayMessage>(m)) return std::nullopt;
      if (auto* p = std::get_if<OverlayPlay>(&std::get<OverlayMessage>(m))) return *p;
    }
  }
  testing::CommandWorld w;
  rt::BroadcastReceiver<OverlayMessage> page = w.overlay.subscribe();
};

TEST_F(StreamerTest, WithNothingGivenABannerAlertOfTheTestTipPlays) {
  auto a = w.call("streamer_test");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, "null");
  auto play = shown();
  ASSERT_TRUE(play && play->effect);
  EXPECT_EQ(play->effect->style, "banner");
  EXPECT_EQ(play->effect->name, "Quibbet");
  EXPECT_EQ(play->effect->text, "Thanks for the stream!");
  EXPECT_EQ(play->effect->amount, engine::format_minor_amount(500, "usd"));
}

TEST_F(StreamerTest, AStyleWinsOverACardAndTakesTheLook) {
  // No card is called "nope", so success shows that a given style keeps the card from being looked
  // up.
  auto a = w.call("streamer_test", R"({"itemId":"nope","style":"neon","look":{"bg":"#000000"}})");
  ASSERT_TRUE(a.ok) << a.value;
  auto play = shown();
  ASSERT_TRUE(play && play->effect);
  EXPECT_EQ(play->effect->style, "neon");
  ASSERT_TRUE(play->effect->look);
  EXPECT_EQ(play->effect->look->bg, "#000000");
  EXPECT_FALSE(w.call("streamer_test", R"({"look":{"bg":5}})").ok);
}

TEST_F(StreamerTest, ACardPlaysWithTheTestCaptionAndStaysUnchanged) {
  Item card;
  card.id = "c1";
  card.name = "Horn";
  card.visual = VisualSpec{};
  ASSERT_TRUE(store::store_save_item(*w.store, card));
  // Kept to compare the whole file after the play: the test caption must not be saved into the
  // card.
  const auto library = testing::read_file(w.dir.path() / "library.json");

  // A null style counts as none given, so the card is used.
  ASSERT_TRUE(w.call("streamer_test", R"({"itemId":"c1","style":null})").ok);
  auto play = shown();
  ASSERT_TRUE(play && play->text);
  EXPECT_EQ(play->text->content, "Quibbet - " + engine::format_minor_amount(500, "usd") + "\nThanks for the stream!");
  EXPECT_EQ(play->text->style, "caption");
  EXPECT_EQ(testing::read_file(w.dir.path() / "library.json"), library);
  EXPECT_EQ(w.call("streamer_test", R"({"itemId":"gone"})").value, R"("err.unknownItem")");
}

// Off stream the alert's sound is heard on the speakers, as any play the streamer asks for, and
// the settings window is told it is not on stream.
TEST_F(StreamerTest, WithoutAnOverlayPageItsSoundIsHeardHereAndTheAnswerIsOffline) {
  auto audio = std::make_shared<engine::testing::FakeAudio>();
  // This second world has an overlay channel of its own with no subscriber; the fixture's page
  // listens only to w.
  testing::CommandWorld alone(engine::AudioSpawner([audio] { return audio; }));
  auto a = alone.call("streamer_test");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, R"("offline")");
  std::lock_guard g(audio->mu);
  ASSERT_EQ(audio->plays.size(), 1u);
  EXPECT_EQ(audio->plays[0].device, std::nullopt);  // the default output: no monitor device chosen
  EXPECT_FALSE(audio->plays[0].play_id);
}

}  // namespace
}  // namespace qb::commands
