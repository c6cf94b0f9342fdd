/*
 * Checks three parts of the engine: the status it publishes, the undo of a play's cooldowns, and
 * the activity log with its record of played pack cards. Tests that need an engine build an
 * EngineWorld, so entries go through a real store in a temporary folder, a manual clock and a
 * capturing sink. An activity entry is first made from a clock and an optional card, then
 * recorded, which logs it, emits it as an "activity" event and may save a pack id. The undo and
 * the stamp are tested on bare values, with no engine.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine.hpp"
#include "engine_fixture.hpp"
#include "log/log.hpp"
#include "testing/temp.hpp"

namespace qb::engine {
namespace {

using testing::EngineWorld;

Item card(std::string id, std::string name = "Card") {
  Item it;
  it.id = std::move(id);
  it.name = std::move(name);
  return it;
}

TEST(EngineCore, FreshEngineIsEmptyAndPublishesZero) {
  EngineWorld w;
  EXPECT_TRUE(engine_activity(*w.engine).empty());
  EXPECT_EQ(activity_to_json(engine_activity(*w.engine)), "[]");
  status::status_set_playback(*w.hub, 9, {"x"});  // so that publishing zero is a change
  publish_engine_status(*w.engine);
  auto s = status::status_snapshot(*w.hub);
  EXPECT_EQ(s.queue_len, 0u);
  EXPECT_TRUE(s.playing.empty());
  EXPECT_FALSE(w.engine->is_paused());
}

TEST(EngineCore, PublishCountsQueueAndTipsAndListsEachCardOnce) {
  EngineWorld w;
  {
    // State is filled under the engine's mutex, and the block ends so that the lock is released
    // before publishing.
    std::lock_guard g(w.engine->mu);
    auto& st = w.engine->state;
    st.playing = {{"p1", "zeta"}, {"p2", "alpha"}, {"p3", "zeta"}, {"p4", "Beta"}};
    for (int i = 0; i < 3; ++i) st.queue.push_back(QueuedPlay{"q", std::nullopt, ManualSource{}});
    st.pending_tips["t1"] = PendingTip{"a", ManualSource{}};
    st.pending_tips["t2"] = PendingTip{"b", ManualSource{}};
  }
  publish_engine_status(*w.engine);
  auto s = status::status_snapshot(*w.hub);
  // Three queued plays plus two pending tips make five.
  EXPECT_EQ(s.queue_len, 5u);
  // zeta plays twice, as p1 and p3, but is listed once. The order is by byte, so the capital B of
  // Beta comes before alpha.
  EXPECT_EQ(s.playing, (std::vector<std::string>{"Beta", "alpha", "zeta"}));
}

TEST(EngineCore, UndoLeavesAnInstantALaterPlayWrote) {
  EngineState st;
  Instant first{std::chrono::seconds(5)}, mine{std::chrono::seconds(10)}, later{std::chrono::seconds(12)};
  st.item_cooldowns["c"] = later;  // a later play overwrote the card cooldown
  st.user_cooldowns[{"c", "bob"}] = mine;
  st.viewer_limits["bob"] = mine;
  // Carries what each entry held before the play, then the instant the play wrote. An entry is put
  // back only if it still holds that instant: the card's 12 s is not 10 s and stays, the user's
  // entry had no earlier value and is erased, and the viewer's limit returns to 5 s.
  CooldownUndo undo{"c", first, std::pair{UserKey{"c", "bob"}, std::optional<Instant>{}},
                    std::pair{std::string("bob"), std::optional<Instant>{first}}, mine};
  undo_play_cooldowns(undo, st);
  EXPECT_EQ(st.item_cooldowns.at("c"), later);
  EXPECT_FALSE(st.user_cooldowns.contains({"c", "bob"}));
  EXPECT_EQ(st.viewer_limits.at("bob"), first);
}

TEST(ActivityLog, KeepsTheNewest200NewestFirstAndEmitsEach) {
  EngineWorld w;
  // One entry more than the log holds, so c0 drops out and c1 becomes the oldest. The last entry
  // is stamped 1000 + 200 = 1200.
  for (int i = 0; i < 201; ++i) {
    w.clock.set_wall_ms(1000 + i);
    auto c = card("c" + std::to_string(i));
    record_play_log_entry(*w.engine, make_play_log_entry(w.clock, &c, HotkeySource{}, outcome::kQueued, ""));
  }
  auto log = engine_activity(*w.engine);
  ASSERT_EQ(log.size(), 200u);
  EXPECT_EQ(log.front().item_id, "c200");
  EXPECT_EQ(log.back().item_id, "c1");
  // The limit applies to the kept log, not to the events: the dropped entry was emitted too.
  EXPECT_EQ(w.sink->count("activity"), 201u);
  EXPECT_EQ(
      w.sink->payloads("activity").back(),
      R"({"at":1200,"itemId":"c200","itemName":"Card","source":{"type":"hotkey"},"outcome":"queued","detail":""})");
  auto answer = activity_to_json(log);
  EXPECT_TRUE(answer.starts_with(R"([{"at":1200,"itemId":"c200")")) << answer.substr(0, 80);
}

TEST(ActivityLog, StampIsZeroBeforeTheEpoch) {
  rt::ManualClock clock(-5000);
  // A wall time of -5000 ms is clamped to 0. The null card is valid input, as for a stop that
  // concerns no card.
  EXPECT_EQ(make_play_log_entry(clock, nullptr, ManualSource{}, outcome::kStopped, "").at, 0);
}

TEST(ActivityLog, RecordsAPlayedPackCardOnce) {
  EngineWorld w;
  auto pack = card("pack-airhorn");
  auto played_file = w.dir.path() / "pack-played.json";
  record_play_log_entry(*w.engine, make_play_log_entry(w.clock, &pack, ManualSource{}, outcome::kPlayed, ""));
  // The file is there as soon as the call returns, so the save is not deferred.
  ASSERT_TRUE(std::filesystem::exists(played_file));
  auto first_write = std::filesystem::last_write_time(played_file);
  std::filesystem::remove(played_file);  // a rewrite would bring it back
  record_play_log_entry(*w.engine, make_play_log_entry(w.clock, &pack, ManualSource{}, outcome::kPlayed, ""));
  EXPECT_FALSE(std::filesystem::exists(played_file));
  (void)first_write;
  // The id is still known though its file was removed, so the answer does not come from the disk.
  EXPECT_EQ(store::store_copy_played_pack_ids(*w.store), (store::IdSet{"pack-airhorn"}));

  // Other outcomes, other cards and the stop entry record nothing.
  auto other = card("pack-other");
  // The id has the pack form, so the outcome alone must keep it out.
  for (const char* o : {outcome::kQueued, outcome::kBlocked, outcome::kCooldown, outcome::kOffline})
    record_play_log_entry(*w.engine, make_play_log_entry(w.clock, &other, ManualSource{}, o, ""));
  record_play_log_entry(*w.engine, make_play_log_entry(w.clock, nullptr, ManualSource{}, outcome::kStopped, ""));
  // The reverse case: the outcome is played, but the id has no pack- prefix.
  auto mine = card("mine");
  record_play_log_entry(*w.engine, make_play_log_entry(w.clock, &mine, ManualSource{}, outcome::kPlayed, ""));
  EXPECT_EQ(store::store_copy_played_pack_ids(*w.store), (store::IdSet{"pack-airhorn"}));
  // Two plays of the airhorn, four other outcomes, one stop and one play of mine: all eight are
  // logged, whether or not an id was saved.
  EXPECT_EQ(engine_activity(*w.engine).size(), 8u);
}

TEST(ActivityLog, PackWriteFailureStillLogsAndEmits) {
  EngineWorld w;
  // A directory under the temporary file's name cannot be opened for writing as a file.
  std::filesystem::create_directory(w.dir.path() / "pack-played.json.tmp");  // the save cannot write
  log::Capture logs;
  auto pack = card("pack-x");
  record_play_log_entry(*w.engine, make_play_log_entry(w.clock, &pack, ManualSource{}, outcome::kPlayed, ""));
  EXPECT_TRUE(logs.contains(log::Level::warn, "recording pack play: "));
  EXPECT_EQ(engine_activity(*w.engine).size(), 1u);
  EXPECT_EQ(w.sink->count("activity"), 1u);
}

TEST(ActivityLog, FailedEmitIsLogged) {
  EngineWorld w;
  log::Capture logs;
  w.sink->fail_with("no window");
  record_play_log_entry(*w.engine, make_play_log_entry(w.clock, nullptr, ManualSource{}, outcome::kStopped, ""));
  EXPECT_TRUE(logs.contains(log::Level::warn, "emitting activity: no window"));
  // The entry stays in the log even when the sink refuses it.
  EXPECT_EQ(engine_activity(*w.engine).size(), 1u);
}

}  // namespace
}  // namespace qb::engine
