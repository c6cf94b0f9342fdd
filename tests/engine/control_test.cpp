#include "engine/control.hpp"

#include <gtest/gtest.h>

#include "play_world.hpp"
#include "status/coalescing_sink.hpp"

namespace qb::engine {
namespace {

using namespace testing;

Item tagged(std::string id, std::vector<std::string> tags, bool shows = true) {
  Item c = image_card(std::move(id));
  c.tags = std::move(tags);
  if (!shows) {
    c.visual.reset();
    c.text = TextSpec{};
  }
  return c;
}

TEST(PlayControl, RandomPlayPicksOnlyCardsThatShowAndCarryTheTag) {
  PlayWorld p;
  auto page = p.w.overlay.subscribe();
  auto plays = play_control_new(p.w.engine);
  EXPECT_EQ(plays->play_random(std::nullopt, ApiSource{}).error().display(), "no matching items");
  p.save(tagged("caption", {"funny"}, false));
  EXPECT_FALSE(plays->play_random(std::nullopt, ApiSource{})) << "a caption-only card never plays";
  p.save(tagged("stuff", {"funny stuff", "fun"}));
  p.save(tagged("funny", {"x", "funny"}));
  p.save(tagged("spaced", {" memes"}));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(plays->play_random("Funny", ApiSource{}));
  for (const auto& e : p.log()) EXPECT_EQ(e.item_id, std::optional<std::string>("funny"));
  EXPECT_FALSE(plays->play_random("memes", ApiSource{})) << "the filter is not trimmed";
  ASSERT_TRUE(plays->play_random(" memes", RemoteSource{}));
  EXPECT_EQ(p.log()[0].item_id, std::optional<std::string>("spaced"));
  EXPECT_TRUE(std::holds_alternative<RemoteSource>(p.log()[0].source));
}

// Every caller's "stop everything" is one: the tip session's stop first, then the engine's.
TEST(PlayControl, StopAllRunsTheTipSessionsStopFirst) {
  PlayWorld p;
  std::vector<std::string> seen;
  auto plays =
      play_control_new(p.w.engine, {[&] { seen.push_back(p.log().empty() ? "live first" : "engine first"); }, nullptr});
  plays->stop_all();
  EXPECT_EQ(seen, std::vector<std::string>{"live first"});
  EXPECT_EQ(p.log().front().outcome, "stopped");
  plays->toggle_pause();
  EXPECT_TRUE(plays->paused());
  plays->set_paused(false);
  EXPECT_FALSE(p.e.is_paused());
}

// A play done at once leaves its log and status for later: nothing runs until the caller hands
// it on, then it waits a window frame (with the rest of a burst) before it takes the pool.
TEST(PlayControl, APlayDoneAtOnceHandsItsRestToThePoolAfterAWindowFrame) {
  PlayWorld p(nullptr, true);
  p.settings([](Settings& s) { s.play_mode = PlayMode::Overlap; });
  auto page = p.w.overlay.subscribe();
  Item card = p.save(image_card("i"));
  {
    PlayWorld without_pool;
    EXPECT_FALSE(play_control_new(without_pool.w.engine)->play_card_now(card, ApiSource{}))
        << "without a pool nothing is done at once";
  }

  auto plays = play_control_new(p.w.engine);
  auto now = plays->play_card_now(card, ApiSource{});
  ASSERT_TRUE(now);
  EXPECT_EQ(now->outcome.value(), "played");
  EXPECT_TRUE(std::holds_alternative<OverlayMessage>(page.try_recv())) << "the frame is out first";
  ASSERT_TRUE(now->after);
  now->after();
  EXPECT_TRUE(p.pool->empty());
  p.w.clock.advance(status::kWindowFrameInterval);
  ASSERT_EQ(p.pool->size(), 1u);
  EXPECT_TRUE(p.log().empty());
  p.run_pool();
  ASSERT_EQ(p.log().size(), 1u);
  EXPECT_EQ(p.log()[0].outcome, "played");
}

}  // namespace
}  // namespace qb::engine
