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
  EXPECT_EQ(plays->play_random(std::nullopt, plays::ApiSource{}).error().display(), "no matching items");
  p.save(tagged("caption", {"funny"}, false));
  EXPECT_FALSE(plays->play_random(std::nullopt, plays::ApiSource{})) << "a caption-only card never plays";
  p.save(tagged("stuff", {"funny stuff", "fun"}));
  p.save(tagged("funny", {"x", "funny"}));
  p.save(tagged("spaced", {" memes"}));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(plays->play_random("Funny", plays::ApiSource{}));
  for (const auto& e : p.log()) EXPECT_EQ(e.item_id, std::optional<std::string>("funny"));
  EXPECT_FALSE(plays->play_random("memes", plays::ApiSource{})) << "the filter is not trimmed";
  ASSERT_TRUE(plays->play_random(" memes", plays::RemoteSource{}));
  EXPECT_EQ(p.log()[0].item_id, std::optional<std::string>("spaced"));
  EXPECT_TRUE(std::holds_alternative<plays::RemoteSource>(p.log()[0].source));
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

// A play done at once leaves the telling of its entry and its status for later: nothing runs
// until the caller hands it on, then it waits a window frame (with the rest of a burst) before it
// takes the pool.
TEST(PlayControl, APlayDoneAtOnceHandsItsRestToThePoolAfterAWindowFrame) {
  PlayWorld p(nullptr, true);
  p.settings([](Settings& s) { s.play_mode = PlayMode::Overlap; });
  auto page = p.w.overlay.subscribe();
  Item card = p.save(image_card("i"));
  {
    PlayWorld without_pool;
    EXPECT_FALSE(play_control_new(without_pool.w.engine)->play_card_now(card, plays::ApiSource{}))
        << "without a pool nothing is done at once";
  }

  auto plays = play_control_new(p.w.engine);
  p.run_pool();  // the index of the cards' names
  auto now = plays->play_card_now(card, plays::ApiSource{});
  ASSERT_TRUE(now);
  EXPECT_EQ(now->outcome.value(), "played");
  EXPECT_TRUE(std::holds_alternative<OverlayMessage>(page.try_recv())) << "the frame is out first";
  ASSERT_TRUE(now->after);
  now->after();
  EXPECT_TRUE(p.pool->empty());
  p.w.clock.advance(status::kWindowFrameInterval);
  ASSERT_EQ(p.pool->size(), 1u);
  ASSERT_EQ(p.log().size(), 1u) << "in the log as the play was decided";
  EXPECT_EQ(p.log()[0].outcome, "played");
  EXPECT_EQ(p.w.sink->count("activity"), 0u) << "told with the rest";
  p.run_pool();
  EXPECT_EQ(p.w.sink->count("activity"), 1u);
}

// A burst of plays done at once, then a stop before their held work ran (some not even handed on
// yet, as the network thread does behind each answer): the stop is the newest entry, in the log
// and in the order the windows get the entries.
TEST(PlayControl, AStopAfterABurstOfPlaysDoneAtOnceIsTheNewestEntry) {
  PlayWorld p(nullptr, true);
  p.settings([](Settings& s) { s.play_mode = PlayMode::Overlap; });
  auto page = p.w.overlay.subscribe();
  Item card = p.save(image_card("i"));
  auto plays = play_control_new(p.w.engine);
  std::vector<std::function<void()>> afters;
  for (int i = 0; i < 12; ++i) {
    Item copy = card;
    auto now = plays->play_card_now(copy, plays::ApiSource{});
    ASSERT_TRUE(now);
    ASSERT_TRUE(now->after);
    afters.push_back(now->after);
  }
  for (int i = 0; i < 6; ++i) afters[i]();
  plays->stop_all();
  for (int i = 6; i < 12; ++i) afters[i]();
  p.w.clock.advance(status::kWindowFrameInterval);
  p.run_pool();

  auto log = p.log();
  ASSERT_EQ(log.size(), 13u);
  EXPECT_EQ(log[0].outcome, "stopped");
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].outcome, "played") << i;
  auto told = p.w.sink->payloads("activity");
  ASSERT_EQ(told.size(), 13u) << "each entry told once";
  EXPECT_NE(told.back().find(R"("outcome":"stopped")"), std::string::npos) << told.back();
}

// A monitor device that does not answer holds up only the monitor: the plays' log entries and
// status go out with the rest of their held work, before any monitor route has even begun.
TEST(PlayControl, AStalledSecondaryDeviceHoldsUpNoLogOrStatus) {
  PlayWorld p(nullptr, true);
  p.settings([](Settings& s) {
    s.play_mode = PlayMode::Overlap;
    s.audio.monitor = true;
    s.audio.monitor_device = "Headset";
  });
  p.audio->stall_device = "Headset";
  auto page = p.w.overlay.subscribe();
  Item card = p.save(sound_card("s"));
  auto plays = play_control_new(p.w.engine);
  for (int i = 0; i < 3; ++i) {
    Item copy = card;
    auto now = plays->play_card_now(copy, plays::ApiSource{});
    ASSERT_TRUE(now && now->after);
    now->after();
  }
  p.w.clock.advance(status::kWindowFrameInterval);
  p.run_pool();  // the held work, one play after another
  EXPECT_EQ(p.audio->stalled, 0) << "no monitor start ran inside the held work";
  EXPECT_EQ(p.w.sink->count("activity"), 3u);
  EXPECT_EQ(p.status().playing, std::vector<std::string>{"s"});

  p.audio->release_stall();
  p.run_pool();  // the monitor routes, in lanes of their own
  auto played = p.audio->played();
  ASSERT_EQ(played.size(), 3u);
  for (const auto& m : played) EXPECT_EQ(m.device, std::optional<std::string>("Headset"));
}

}  // namespace
}  // namespace qb::engine
