#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "log/log.hpp"
#include "obs/actions.hpp"
#include "play_world.hpp"
#include "status/coalescing_sink.hpp"
#include "testing/eventually.hpp"
#include "testing/temp.hpp"

namespace qb::engine {
namespace {

using namespace testing;

// Empties the page's receiver and returns the plays in the order they came, dropping other kinds
// of message. It stops at the first answer that is not a message and does not wait. Tests also
// call it just to throw away earlier plays, so that the next call shows only what a later step
// sent.
std::vector<OverlayPlay> plays_on(rt::BroadcastReceiver<OverlayMessage>& page) {
  std::vector<OverlayPlay> out;
  for (;;) {
    auto m = page.try_recv();
    auto* msg = std::get_if<OverlayMessage>(&m);
    if (!msg) return out;
    if (auto* play = std::get_if<OverlayPlay>(msg)) out.push_back(*play);
  }
}

// Starting point of the queue tests: a plays as the current play, b and c wait behind it in that
// order, and the page has been emptied. The world is declared first because the members after it
// are initialised from it.
struct QueueFixture : ::testing::Test {
  PlayWorld p;
  rt::BroadcastReceiver<OverlayMessage> page = p.w.overlay.subscribe();
  Item a = p.save(image_card("a")), b = p.save(image_card("b")), c = p.save(image_card("c"));
  std::string a_id;

  // Queue mode is set before the first play, as the two "queued" answers rest on it. Each request
  // names its own viewer, since limits are also kept per viewer and one name for all three could
  // be refused.
  void SetUp() override {
    p.settings([](Settings& s) { s.play_mode = PlayMode::Queue; });
    a_id = *p.play(a, chat_from("v1")).play_id;
    ASSERT_EQ(p.play(b, chat_from("v2")).outcome, "queued");
    ASSERT_EQ(p.play(c, chat_from("v3")).outcome, "queued");
    ASSERT_EQ(p.status().queue_len, 2u);
    plays_on(page);
  }
  // The id of the play whose end moves the queue on, or nothing when the engine is idle. This is a
  // play id, not a card id.
  std::optional<std::string> current() {
    return p.e.with_state_for_test([&](auto& st) { return st.current; });
  }
};

// The next play starts inside the call that ends the current one. The state's current is compared
// by play id, while the status lists card ids.
TEST_F(QueueFixture, EndOfTheCurrentPlayStartsTheNext) {
  engine_play_ended(p.e, a_id);
  auto started = plays_on(page);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].item_id, "b");
  EXPECT_EQ(current(), started[0].play_id);
  EXPECT_EQ(p.status().queue_len, 1u);
  EXPECT_EQ(p.status().playing, std::vector<std::string>{"b"});
  // A second "ended" for the same play changes nothing.
  engine_play_ended(p.e, a_id);
  EXPECT_TRUE(plays_on(page).empty());
  EXPECT_EQ(p.status().queue_len, 1u);
}

// The end of a play comes on an async worker or a timer: the next one starts on the pool.
TEST(QueueAdvance, TheNextPlayStartsOnTheBlockingPool) {
  // With this second argument the world keeps the pool's work until run_pool, which makes the gap
  // between the end of one play and the start of the next visible.
  PlayWorld p(nullptr, true);
  auto page = p.w.overlay.subscribe();
  p.settings([](Settings& s) { s.play_mode = PlayMode::Queue; });
  auto a = p.save(image_card("a")), b = p.save(image_card("b"));
  auto first = *p.play(a, chat_from("v1")).play_id;
  ASSERT_EQ(p.play(b, chat_from("v2")).outcome, "queued");
  plays_on(page);
  engine_play_ended(p.e, first);
  EXPECT_TRUE(plays_on(page).empty());
  EXPECT_EQ(p.status().playing, std::vector<std::string>{}) << "the ended play is gone at once";
  // Exactly one job carries the advance; until it runs, b has sent nothing to the page and is not
  // listed as playing.
  ASSERT_EQ(p.pool->size(), 1u);
  p.run_pool();
  auto started = plays_on(page);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].item_id, "b");
  EXPECT_EQ(p.status().playing, std::vector<std::string>{"b"});
}

// The card is removed from the store only and the engine is not told, so the queue still holds b.
// The advance finds it missing when it looks the card up, logs that, and goes on to c in the same
// call.
TEST_F(QueueFixture, DeletedCardIsLoggedAndSkipped) {
  ASSERT_TRUE(store::store_delete_items(*p.w.store, {"b"}));
  engine_play_ended(p.e, a_id);
  auto log = p.log();
  EXPECT_EQ(log[0].outcome, "error");
  EXPECT_EQ(log[0].detail, "item was deleted");
  EXPECT_EQ(log[0].item_id, "b");
  auto started = plays_on(page);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].item_id, "c");
  EXPECT_EQ(p.status().queue_len, 0u);
}

// A pause does not empty the queue by itself; the entries are turned away when the queue advances,
// b first and then c, so c is the newest in the log. Cooldowns are taken when a request is queued,
// so b and viewer v2 get theirs back, while a did play and keeps its own.
TEST_F(QueueFixture, PausedMeanwhileGivesTheCooldownsBack) {
  engine_set_paused(p.e, true);
  engine_play_ended(p.e, a_id);
  auto log = p.log();
  EXPECT_EQ(log[0].outcome, "paused");
  EXPECT_EQ(log[0].item_id, "c");
  EXPECT_EQ(log[1].outcome, "paused");
  EXPECT_EQ(log[1].item_id, "b");
  EXPECT_TRUE(plays_on(page).empty());
  p.e.with_state_for_test([&](auto& st) {
    EXPECT_FALSE(st.item_cooldowns.contains("b"));
    EXPECT_FALSE(st.viewer_limits.contains("v2"));
    EXPECT_TRUE(st.item_cooldowns.contains("a"));
  });
  EXPECT_EQ(current(), std::nullopt);
  // The same viewer asking for the same card is the proof: a leftover cooldown on either would
  // refuse this play.
  engine_set_paused(p.e, false);
  EXPECT_EQ(p.play(b, chat_from("v2")).outcome, "played");  // may play again at once
}

// A hotkey play starts beside the current one even in queue mode. Only the end of the current play
// may advance the queue, otherwise b would start over the still running a.
TEST_F(QueueFixture, OverlappingPlayEndingDoesNotAdvance) {
  auto hot = p.play(a, HotkeySource{});
  plays_on(page);
  engine_play_ended(p.e, *hot.play_id);
  EXPECT_TRUE(plays_on(page).empty());
  EXPECT_EQ(p.status().queue_len, 2u);
}

TEST_F(QueueFixture, EndTimerFinishesAPlayNobodyEnds) {
  // An image shows for 4000 ms; the timer adds 2000 ms.
  p.w.clock.advance(std::chrono::milliseconds(5999));
  EXPECT_TRUE(plays_on(page).empty());
  p.w.clock.advance(std::chrono::milliseconds(1));
  auto started = plays_on(page);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].item_id, "b");
}

// The stream device is chosen only after a has started, so the first sound to need it is b's. One
// failed output must neither stop the queue nor leave traces of b in the playing list or the
// cooldowns.
TEST_F(QueueFixture, FailedOutputOfAQueuedPlayIsForgotten) {
  p.settings([](Settings& s) {
    s.audio.stream = StreamAudio::Device;
    s.audio.stream_device = "Cable";
  });
  // Saved under the id b, so the queued entry finds this version with a sound. c is only an image
  // and needs no device, which is why it can start.
  Item loud = sound_image_card("b");
  p.save(loud);
  p.audio->fail_next = "output device 'Cable' is not connected";
  engine_play_ended(p.e, a_id);
  auto log = p.log();
  EXPECT_EQ(log[0].outcome, "error");
  EXPECT_EQ(log[0].detail, "stream device playback: output device 'Cable' is not connected");
  // The failed play is not listed as playing; c started instead.
  EXPECT_EQ(p.status().playing, std::vector<std::string>{"c"});
  p.e.with_state_for_test([&](auto& st) { EXPECT_FALSE(st.item_cooldowns.contains("b")); });
}

// queue_len counts waiting requests and parked tips together: two queued and two tips make 4.
TEST_F(QueueFixture, StopAllEmptiesEverythingButKeepsCooldowns) {
  park_tip(p.e, "a", tip_from("t1"));
  park_tip(p.e, "c", tip_from("t2"));
  ASSERT_EQ(p.status().queue_len, 4u);
  engine_stop_all(p.e);
  EXPECT_EQ(p.status().queue_len, 0u);
  EXPECT_TRUE(p.status().playing.empty());
  // The stop writes a single entry that names no card, however many plays it ended.
  EXPECT_EQ(p.log().front().outcome, "stopped");
  EXPECT_EQ(p.log().front().item_id, std::nullopt);
  // A viewer not seen before asks, so the refusal comes from the card's own cooldown, which
  // outlives the stop.
  EXPECT_EQ(p.play(a, chat_from("v9")).outcome, "cooldown");
  EXPECT_EQ(p.obs->reverts.size(), 1u);
}

// a is playing and c is queued. Forgetting a ends the current play and so advances the queue, and
// c must be gone by then; b is the only card left to start. The cards stay in the store here, so
// the result does not come from a failed lookup.
TEST_F(QueueFixture, ForgettingCardsDropsTheirQueuedAndPlayingEntries) {
  // The wait for a redemption to bind lives in the engine's state and is shown in the status, so
  // both are set; forgetting the card has to clear what the status shows.
  p.e.with_state_for_test([&](auto& st) { st.pending_binding = "c"; });
  status::status_set_binding_redemption(*p.w.hub, std::string("c"));
  engine_forget_items(p.e, {"a", "c"});
  auto started = plays_on(page);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].item_id, "b");
  EXPECT_EQ(p.status().queue_len, 0u);
  EXPECT_EQ(p.status().binding_redemption_for, std::nullopt);
}

// With no page subscribed a parked tip only waits: it counts in queue_len and logs nothing, even
// after 10 seconds. Subscribing is what connects a page, and the tip notices within the next 3
// seconds without another request.
TEST(TipFiring, FiresWithinThreeSecondsOfAPageConnecting) {
  PlayWorld p;
  auto card = p.save(image_card("t"));
  park_tip(p.e, "t", tip_from("tipper"));
  EXPECT_EQ(p.status().queue_len, 1u);
  p.w.clock.advance(std::chrono::seconds(10));
  EXPECT_TRUE(p.log().empty());
  auto page = p.w.overlay.subscribe();
  p.w.clock.advance(std::chrono::seconds(3));
  ASSERT_EQ(p.log().size(), 1u);
  EXPECT_EQ(p.log()[0].outcome, "played");
  EXPECT_EQ(p.status().queue_len, 0u);
}

// The limit is 597 + 3 = 600 seconds. The tip then leaves the queue with an "offline" entry, and a
// further minute shows that no timer is left to report it again.
TEST(TipFiring, FiresOnceAtTheLimitWithoutAPage) {
  PlayWorld p;
  p.save(image_card("t"));
  park_tip(p.e, "t", tip_from("tipper"));
  p.w.clock.advance(std::chrono::seconds(597));
  EXPECT_TRUE(p.log().empty());
  p.w.clock.advance(std::chrono::seconds(3));
  ASSERT_EQ(p.log().size(), 1u);
  EXPECT_EQ(p.log()[0].outcome, "offline");
  p.w.clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(p.log().size(), 1u);
  EXPECT_EQ(p.status().queue_len, 0u);
}

// Two tips are dropped by forgetting their card and a third by the stop. A page is then connected
// and 700 seconds pass, beyond the 600 second limit, so a tip still waiting would show up either
// as played or as offline.
TEST(TipFiring, StopAllOrDeletionCancelsAWaitingTip) {
  PlayWorld p;
  p.save(image_card("t"));
  park_tip(p.e, "t", tip_from("a"));
  park_tip(p.e, "t", tip_from("b"));
  engine_forget_items(p.e, {"t"});
  park_tip(p.e, "t", tip_from("c"));
  engine_stop_all(p.e);
  auto page = p.w.overlay.subscribe();
  p.w.clock.advance(std::chrono::seconds(700));
  ASSERT_EQ(p.log().size(), 1u);  // only the stop
  EXPECT_EQ(p.log()[0].outcome, "stopped");
}

// The caller hears "played" at once, but the message and the log entry wait for the speech clip,
// because the page gets visual and speech in one message.
TEST(SpeechFirst, PlaysWhenTheSpeechIsReadyAndLogsThen) {
  PlayWorld p;
  auto page = p.w.overlay.subscribe();
  Item card = image_card("s");
  card.tts = TtsSpec{"{user} says {message}", "", 1.0f};
  card = p.save(card);
  auto r = p.play(card, TruneSource{4, "ann", 500, "usd", "hello", false});
  EXPECT_EQ(r.outcome, "played");
  EXPECT_TRUE(p.log().empty());
  ASSERT_EQ(p.speech.texts, std::vector<std::string>{"ann says hello"});
  p.speech.complete(SpeechClip{"tts-1.wav", 1500});
  ASSERT_EQ(p.log().size(), 1u);
  EXPECT_EQ(p.log()[0].outcome, "played");
  auto started = plays_on(page);
  ASSERT_EQ(started.size(), 1u);
  ASSERT_TRUE(started[0].tts);
  EXPECT_EQ(started[0].tts->url, "http://127.0.0.1:7840/media/tts-1.wav");
  // The stored answer is true because the speech went out with the play. Reading it removes it, so
  // the second call finds nothing.
  EXPECT_EQ(engine_take_play_answer(p.e, *r.play_id), true);
  EXPECT_EQ(engine_take_play_answer(p.e, *r.play_id), std::nullopt);
}

// A failed speech costs only the speech: the card still plays, the reason goes into the log's
// detail and the stored answer is false.
TEST(SpeechFirst, FailedSpeechPlaysWithoutItAndStopDropsThePlay) {
  PlayWorld p;
  auto page = p.w.overlay.subscribe();
  Item card = image_card("s");
  card.tts = TtsSpec{"{message}", "", 1.0f};
  card = p.save(card);
  auto r = p.play(card, TruneSource{4, "ann", 500, "usd", "hello", false});
  p.speech.complete(fail("espeak exited with 1"));
  EXPECT_EQ(p.log()[0].detail, "tts: espeak exited with 1");
  EXPECT_EQ(engine_take_play_answer(p.e, *r.play_id), false);

  p.play(card, ManualSource{});
  engine_stop_all(p.e);
  // The file is written by hand so that there is something to delete. The clip arrives after the
  // stop, when no play is left to own it, so the engine has to remove the file itself.
  qb::testing::write_file(p.w.store->media_dir() / "tts-2.wav", "RIFF");
  p.speech.complete(SpeechClip{"tts-2.wav", 500});
  EXPECT_EQ(p.log()[0].outcome, "stopped");  // nothing logged after the stop
  EXPECT_FALSE(std::filesystem::exists(p.w.store->media_dir() / "tts-2.wav"));
}

// A finished or stopped play's speech file is deleted once the engine lock is free again: an
// unlink may wait on the disk while a network thread waits for that lock.
TEST(SpeechFirst, SpeechFilesAreDeletedWithTheEngineLockFree) {
  PlayWorld p;
  auto page = p.w.overlay.subscribe();
  Item card = image_card("s");
  card.tts = TtsSpec{"{message}", "", 1.0f};
  card = p.save(card);
  // The probes are joined only at the end of the test. Joining inside the hook would hang for good
  // if the engine lock were held there, as the probe would be waiting for that same lock.
  std::vector<std::thread> probes;
  std::vector<std::string> deleted;
  std::vector<bool> lock_free;
  *p.remove_hook = [&](const std::filesystem::path& path) {
    deleted.push_back(path.filename().string());
    // Another thread asks the engine something; it answers only once the lock is free.
    auto answered = std::make_shared<std::promise<void>>();
    // The future is taken before the thread starts, and the thread shares ownership of the
    // promise, so a probe that answers late still has a live promise after the hook has returned.
    auto done = answered->get_future();
    probes.emplace_back([&p, answered] {
      (void)p.e.is_playing("anything");
      answered->set_value();
    });
    // With the lock held by the deleting thread the probe cannot answer, and the wait gives up
    // after 10 seconds and records false instead of blocking the test.
    lock_free.push_back(done.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
  };
  // The two ways a play with speech finishes: its own end by id, and a stop of everything, which
  // needs no id.
  const std::function<void(const std::string&)> ends[] = {
      [&](const std::string& id) { engine_play_ended(p.e, id); },
      [&](const std::string&) { engine_stop_all(p.e); },
  };
  int n = 0;
  for (const auto& end : ends) {
    std::string file = "tts-" + std::to_string(++n) + ".wav";
    auto r = p.play(card, TruneSource{4, "ann", 500, "usd", "hello", false});
    ASSERT_TRUE(r.play_id);
    p.speech.complete(SpeechClip{file, 500});
    end(*r.play_id);
    // The count must have grown by the time the ending call returns, so the deletion happens
    // within that call and only the lock is given up first.
    ASSERT_EQ(deleted.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(deleted.back(), file);
    EXPECT_TRUE(lock_free.back()) << file;
  }
  for (auto& t : probes) t.join();
}

// The secondary routes wait for the runner; a stop in between (of everything, or of that play
// when its card goes) leaves them silent.
TEST(PlayNow, AStopBeforeTheRunnerLeavesTheMonitorSilent) {
  // No stop first: the runner's work does play the clip on the monitor.
  const std::function<void(Engine&)> stops[] = {
      {},
      [](Engine& e) { engine_stop_all(e); },
      [](Engine& e) { engine_forget_items(e, {"c"}); },
  };
  // The first entry is an empty function, which converts to false. It is the control case: without
  // a stop the monitor must play, so silence in the other two is due to the stop.
  for (const auto& stop : stops) {
    PlayWorld p;
    p.settings([](Settings& s) {
      s.audio.monitor = true;
      s.audio.monitor_device = "Headset";
    });
    Item to_play = p.save(sound_card("c"));
    auto page = p.w.overlay.subscribe();
    std::vector<std::function<void()>> later;
    // Collects the runner's work instead of running it, which opens the gap between the decided
    // play and its secondary routes.
    AfterPlay after = [&](std::function<void()> work) { later.push_back(std::move(work)); };
    auto r = try_play_card_now(p.e, to_play, plays::ApiSource{}, after);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "played");
    ASSERT_FALSE(later.empty());
    if (stop) stop(p.e);
    for (auto& work : later) work();
    // Nothing may have played exactly when a stop was run, so one comparison covers all three
    // cases.
    EXPECT_EQ(p.audio->played().empty(), bool(stop));
  }
}

// A play on the request's thread sends its overlay message at once and leaves the log, the
// status and the secondary routes to the runner; plays that could wait are left untouched.
TEST(PlayNow, SendsTheMessageFirstAndHandsTheRestOver) {
  PlayWorld p;
  p.settings([](Settings& s) {
    s.audio.monitor = true;
    s.audio.monitor_device = "Headset";
  });
  auto card = p.save(sound_card("c"));
  auto page = p.w.overlay.subscribe();
  std::vector<std::function<void()>> later;
  AfterPlay after = [&](std::function<void()> work) { later.push_back(std::move(work)); };
  // Drops the events of the saves and settings above, so the counts below belong to this play
  // alone.
  p.w.sink->clear();

  Item to_play = card;
  auto r = try_play_card_now(p.e, to_play, plays::ApiSource{}, after);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "played");
  EXPECT_EQ(plays_on(page).size(), 1u);
  EXPECT_TRUE(p.audio->played().empty());  // the monitor waits for the runner
  ASSERT_EQ(p.log().size(), 1u) << "the entry takes its place as the play is decided";
  EXPECT_EQ(p.log()[0].outcome, "played");
  EXPECT_EQ(p.w.sink->count("activity"), 0u) << "and is told later";
  EXPECT_EQ(p.w.sink->count("status"), 0u);
  ASSERT_FALSE(later.empty());
  // Running the collected work in order brings the monitor's sound, the activity event and the
  // status.
  for (auto& work : later) work();
  ASSERT_EQ(p.audio->played().size(), 1u);
  EXPECT_EQ(p.audio->played()[0].device, "Headset");
  EXPECT_EQ(p.w.sink->count("activity"), 1u);
  EXPECT_EQ(p.status().playing, std::vector<std::string>{"c"});

  // Speech has to be made before the play can go out, so this card cannot be played on the
  // request's thread.
  Item spoken = sound_card("s");
  spoken.tts = TtsSpec{"{item} now", "", 1.0f};
  spoken = p.save(spoken);
  // Settings under which a play may have to wait: sound for a stream device, and interrupt mode.
  // The call must then decline before it logs or changes anything, because the same card is handed
  // on to the ordinary play.
  const std::function<void(Settings&)> waiting[] = {
      [](Settings& s) {
        s.audio.stream = StreamAudio::Device;
        s.audio.stream_device = "Cable";
      },
      [](Settings& s) { s.play_mode = PlayMode::Interrupt; },
  };
  for (const auto& change : waiting) {
    PlayWorld q;
    q.settings(change);
    Item waits = q.save(sound_card("c"));
    EXPECT_FALSE(try_play_card_now(q.e, waits, plays::ApiSource{}, after));
    EXPECT_EQ(waits.id, "c");  // left for the play that may wait
    EXPECT_TRUE(q.log().empty());
  }
  // The world p has just played a card at once with these settings, so only the speech can make it
  // decline. The log still holds that one earlier entry.
  EXPECT_FALSE(try_play_card_now(p.e, spoken, plays::ApiSource{}, after));
  EXPECT_EQ(p.log().size(), 1u);
}

TEST(ObsActions, RunInOrderAndReportTheirState) {
  PlayWorld p;
  // Overlap keeps the first play running when the second starts; its end signal is checked further
  // down and must not have fired by then.
  p.settings([](Settings& s) { s.play_mode = PlayMode::Overlap; });
  auto page = p.w.overlay.subscribe();
  Item card = image_card("o");
  card.obs_actions = {obs_action::SwitchScene{"BRB", true}};
  card = p.save(card);
  status::status_set_obs(*p.w.hub, status::kStateConnected, "OBS 29.0.2");  // the probe's finding
  auto first = p.play(card, HotkeySource{});
  p.play(card, HotkeySource{});
  ASSERT_EQ(p.obs->runs.size(), 2u);
  // Capturing starts after both plays, so the warning found below comes from the failed answer.
  log::Capture logs;
  const auto before = p.log().size();
  // One answer is given per run: the failure, the index of the action that failed and the reason
  // key. The reason becomes the status text and also part of the log detail.
  p.obs->answer(fail("err.obsOff"), 0, "err.obsOff");
  EXPECT_TRUE(logs.contains(log::Level::warn, "obs actions: err.obsOff"));
  EXPECT_EQ(p.status().obs, (status::ServiceStatus{"error", "err.obsOff"}));
  // The failure is the play's second entry, naming the action and why.
  auto log = p.log();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log[0].item_id, card.id);
  EXPECT_EQ(log[0].outcome, "error");
  EXPECT_EQ(log[0].detail, R"(err.obsAction.switchScene{"scene":"BRB","reason":"err.obsOff"})");
  EXPECT_TRUE(std::holds_alternative<HotkeySource>(log[0].source));
  p.obs->answer({});
  // Working again: the version the probe found is shown again, not an empty line.
  EXPECT_EQ(p.status().obs, (status::ServiceStatus{"connected", "OBS 29.0.2"}));
  // Success adds no entry; only failures are reported a second time.
  EXPECT_EQ(p.log().size(), before + 1);
  // The end signal fires when the play ends.
  auto& over = p.obs->runs[0].run.play_over;
  EXPECT_TRUE(std::holds_alternative<rt::TimedOut>(over.try_recv()));
  // No value is sent as the end signal. The receiver reads as timed out while the play lasts, and
  // as gone once the engine drops its end of the channel.
  engine_play_ended(p.e, *first.play_id);
  EXPECT_TRUE(std::holds_alternative<rt::Gone>(over.try_recv()));
}

// When a run is destroyed unanswered its reply channel closes, and the engine must still report
// the action as failed instead of waiting for it. The reason then is the general err.obs.
TEST(ObsActions, DroppedReplyMeansTheQueueStopped) {
  PlayWorld p;
  auto page = p.w.overlay.subscribe();
  Item card = image_card("o");
  card.obs_actions = {obs_action::SwitchScene{"BRB", false}};
  p.save(card);
  p.play(card, HotkeySource{});
  // Set after the play has started, so the only thing that could change it afterwards is the
  // dropped reply.
  status::status_set_obs(*p.w.hub, status::kStateConnected, "OBS 29.0.2");
  p.obs->runs.clear();  // the worker goes away without answering
  // Nothing was learnt of the connection: the status stays as the probe left it.
  EXPECT_EQ(p.status().obs, (status::ServiceStatus{"connected", "OBS 29.0.2"}));
  EXPECT_EQ(p.log()[0].detail, R"(err.obsAction.switchScene{"scene":"BRB","reason":"err.obs"})");
}

// A connected OBS that turns an action down (the scene renamed or deleted in OBS) answered: the
// status stays connected with its version, and only the activity entry, which the toast shows,
// says which action failed. A connection that failed is the status's, by its key.
TEST(ObsActions, ARefusalIsTheActionsFailureAndAConnectionFailureTheStatuss) {
  struct Case {
    std::string reason;
    status::ServiceStatus status;
  };
  const std::vector<Case> cases = {
      {"err.obsRefused", {"connected", "OBS 29.0.2"}},
      {"err.obsNotRunning", {"error", "err.obsNotRunning"}},
      {"err.obsTimeout", {"error", "err.obsTimeout"}},
      {"err.obs", {"error", "err.obs"}},  // the connection lost midway
  };
  for (const auto& c : cases) {
    PlayWorld p;
    auto page = p.w.overlay.subscribe();
    Item card = image_card("o");
    // Two actions, with the failure given at index 1: the entry must name the scene switch and not
    // the source, which shows that the index counts from 0 through the card's list.
    card.obs_actions = {obs_action::SourceVisibility{"Main", "Cam", true, false},
                        obs_action::SwitchScene{"BRB", false}};
    card = p.save(card);
    status::status_set_obs(*p.w.hub, status::kStateConnected, "OBS 29.0.2");
    p.play(card, HotkeySource{});
    ASSERT_EQ(p.obs->runs.size(), 1u);
    // The long text is for people. The status and the log detail are decided by the reason key in
    // the last argument, so the same text is used with every reason.
    p.obs->answer(fail("switch to scene 'BRB': OBS SetCurrentProgramScene failed: No source was found"), 1, c.reason);
    EXPECT_EQ(p.status().obs, c.status) << c.reason;
    EXPECT_EQ(p.log()[0].detail, R"(err.obsAction.switchScene{"scene":"BRB","reason":")" + c.reason + R"("})");
    // Every further play of the card is the same: told, never the connection's fault.
    p.play(card, HotkeySource{});
    p.obs->answer(fail("again"), 1, c.reason);
    EXPECT_EQ(p.status().obs, c.status) << c.reason;
  }
}

// Across the seam with the OBS worker: the reason its own reading gives the error of a request
// OBS turned down keeps OBS connected, and a connection lost midway shows as the status's error.
TEST(ObsActions, TheWorkersReadingOfARefusalKeepsObsConnected) {
  struct Case {
    Error error;
    status::ServiceStatus status;
  };
  // The first two are answers from a connected OBS; the third never got one. Each error carries an
  // added context, as the worker's do, so the reading must work through that wrapping.
  const std::vector<Case> cases = {
      {Error("OBS SetCurrentProgramScene failed: No source was found").context("switch to scene 'BRB'"),
       {"connected", "OBS 29.0.2"}},
      {Error("OBS returned no scene item id").context("show 'Cam' in scene 'Main'"), {"connected", "OBS 29.0.2"}},
      {Error("connection closed").context("switch to scene 'BRB'"), {"error", "err.obs"}},
  };
  for (const auto& c : cases) {
    PlayWorld p;
    auto page = p.w.overlay.subscribe();
    Item card = image_card("o");
    card.obs_actions = {obs_action::SwitchScene{"BRB", false}};
    card = p.save(card);
    status::status_set_obs(*p.w.hub, status::kStateConnected, "OBS 29.0.2");
    p.play(card, HotkeySource{});
    ASSERT_EQ(p.obs->runs.size(), 1u);
    // The reason is not written by hand here but comes from obs::failure_reason, so a change in
    // its reading that would mark OBS as disconnected fails this test.
    p.obs->answer(std::unexpected(c.error), 0, obs::failure_reason(c.error));
    EXPECT_EQ(p.status().obs, c.status) << c.error.display();
    EXPECT_EQ(p.log()[0].outcome, "error") << "the activity entry tells the action failed";
  }
}

// A test play blocks until a page answers. The first part answers from a second thread, and the
// table then feeds ready-made answers straight to the waiting function.
TEST(TestPlay, Answers) {
  PlayWorld p;
  auto page = p.w.overlay.subscribe();
  p.save(image_card("t"));
  EXPECT_EQ(test_play_item(p.e, "missing").error().display(), "item missing");

  std::thread reply([&] {
    // Answers as the page inside OBS once the test play registered its waiter.
    std::vector<std::string> ids;
    // The ids are gathered while looking at the state and answered only after that call has
    // returned. The search gives up after 4 seconds, before the 5 second wait of the test play, so
    // a waiter that does not appear ends in a failed check and not in a hang.
    qb::testing::eventually(
        [&] {
          p.e.with_state_for_test([&](auto& st) {
            for (auto& [id, w] : st.answer_waiters) ids.push_back(id);
          });
          return !ids.empty();
        },
        std::chrono::seconds(4), std::chrono::milliseconds(5));
    for (auto& id : ids) answer_play_waiter(p.e, id, "ok", true);
  });
  auto heard = test_play_item(p.e, "t", std::chrono::seconds(5));
  reply.join();
  ASSERT_TRUE(heard);
  EXPECT_TRUE(*heard);

  // A bool means the play was heard and tells whether that was inside OBS; a string is the reason
  // it was not heard.
  struct Case {
    std::vector<PlayAnswer> answers;
    std::variant<bool, std::string> out;
  };
  // "ok" counts wherever it stands: a blocked page before it or after it does not change the
  // outcome. "device" counts as heard, but not in OBS. Without a usable answer the page's reason
  // is kept, and with no answer at all it is no_overlay_answer.
  const Case cases[] = {
      {{{"ok", false}}, false},
      {{{"blocked", false}}, std::string("audio_blocked")},
      {{{"none", false}}, std::string("no_audio")},
      {{{"blocked", false}, {"ok", true}}, true},
      {{{"ok", false}, {"blocked", false}}, false},
      {{{"device", false}}, false},
      {{}, std::string("no_overlay_answer")},
  };
  for (const auto& c : cases) {
    // The answers are already in the channel when the wait begins, and the sending end stays open,
    // so the empty case ends by the 30 ms limit and not by a closed channel.
    auto [tx, rx] = rt::unbounded<PlayAnswer>();
    for (const auto& a : c.answers) (void)tx.send(a);
    auto got = await_overlay_play_answer(rx, std::chrono::milliseconds(30));
    if (auto* b = std::get_if<bool>(&c.out)) {
      EXPECT_TRUE(got.heard);
      EXPECT_EQ(got.in_obs, *b);
    } else {
      EXPECT_FALSE(got.heard);
      EXPECT_EQ(got.reason, std::get<std::string>(c.out));
    }
  }
}

// A refused play has no page to wait for, so the refusal's own words come back as the error. No
// page is subscribed here.
TEST(TestPlay, QueuedOrRefusedAnswersAtOnce) {
  PlayWorld p;
  p.save(image_card("t"));
  p.settings([](Settings& s) { s.safe_mode = true; });
  EXPECT_EQ(test_play_item(p.e, "t").error().display(), "blocked: VOD-safe");
}

// No page is connected: the sound goes to the device and the engine answers the waiter itself. The
// result is a success holding false, meaning heard but not inside OBS.
TEST(TestPlay, DeviceStreamAnswersAtOnce) {
  PlayWorld p;
  p.settings([](Settings& s) {
    s.audio.stream = StreamAudio::Device;
    s.audio.stream_device = "Cable";
  });
  p.save(sound_card("t"));
  auto r = test_play_item(p.e, "t", std::chrono::seconds(5));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  ASSERT_EQ(p.audio->played().size(), 1u);
  EXPECT_EQ(p.audio->played()[0].device, "Cable");
  // The device's end returns the engine to idle.
  p.audio->end(*p.audio->played()[0].play_id);
  EXPECT_TRUE(p.status().playing.empty());
}

// Eight threads ask, end and stop at random. Meanwhile no order can be predicted, so the checks
// come after the join and look only at rules that hold in every order.
TEST(Stress, ConcurrentRequestsStopsAndEndsKeepTheInvariants) {
  PlayWorld p;
  p.settings([](Settings& s) {
    // A short queue fills often, and with cooldowns and the viewer limit at zero the requests
    // reach the queue instead of being turned away early.
    s.play_mode = PlayMode::Queue;
    s.max_queue = 5;
    s.viewer_limit_secs = 0;
  });
  auto page = p.w.overlay.subscribe();
  std::vector<Item> cards;
  for (int i = 0; i < 6; ++i) {
    Item c = image_card("s" + std::to_string(i));
    c.cooldown_secs = 0;
    c.user_cooldown_secs = 0;
    cards.push_back(p.save(c));
  }
  // Counts play requests only, not ends or stops. Each thread checks before it acts, so the total
  // can pass the limit a little: with eight threads past the check at 9999 it ends at 10007.
  std::atomic<int> requests{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Seeded by the thread's number, so each thread draws the same sequence in every run; how
      // the threads interleave still differs.
      std::mt19937 rng(t);
      while (requests.load() < 10000) {
        // Of ten values, 0 to 2 are chat requests, 3 a tip, 4 a hotkey, 5 to 8 end a play and 9 is
        // rare: one time in twenty it stops everything, otherwise it ends an id that does not
        // exist.
        int op = rng() % 10;
        const Item& card = cards[rng() % cards.size()];
        if (op < 5) {
          PlaySource src = op < 3 ? PlaySource{chat_from("v" + std::to_string(rng() % 50))}
                                  : (op == 3 ? PlaySource{tip_from("t")} : PlaySource{HotkeySource{}});
          p.play(card, src);
          ++requests;
        } else if (op < 9) {
          // The ids are copied out, so another thread may end the chosen play first. That is
          // wanted: an end for a play already gone has to change nothing.
          std::vector<std::string> ids;
          p.e.with_state_for_test([&](auto& st) {
            for (auto& [id, item] : st.playing) ids.push_back(id);
          });
          if (!ids.empty()) engine_play_ended(p.e, ids[rng() % ids.size()]);
        } else if (rng() % 20 == 0) {
          engine_stop_all(p.e);
        } else {
          engine_play_ended(p.e, "unknown");
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  {
    // What the status shows is what the state holds.
    publish_engine_status(p.e);
    p.e.with_state_for_test([&](auto& st) {
      // The state maps play ids to card ids, and a card may be playing several times. The status
      // lists each card once and in sorted order, which the set reproduces.
      std::set<std::string> cards;
      for (auto& [id, item] : st.playing) cards.insert(item);
      auto s = p.status();
      EXPECT_EQ(s.queue_len, st.queue.size() + st.pending_tips.size());
      EXPECT_EQ(s.playing, std::vector<std::string>(cards.begin(), cards.end()));
    });
  }
  p.e.with_state_for_test([&](auto& st) {
    // A waiting queue always has a current play whose end will advance it.
    if (!st.queue.empty()) {
      ASSERT_TRUE(st.current.has_value());
      EXPECT_TRUE(st.playing.contains(*st.current));
    }
    // Far more requests were made than the log may keep, so this shows that old entries are
    // dropped.
    EXPECT_LE(st.activity.size(), kActivityLimit);
  });
  // Ending every play drains the queue one play at a time, each exactly once.
  for (int guard = 0; guard < 1000; ++guard) {
    std::optional<std::string> cur;
    p.e.with_state_for_test([&](auto& st) { cur = st.current; });
    // No current play means the queue must be empty, which is checked after the loop. The guard
    // only bounds the loop, so a queue that does not drain fails the test instead of running
    // forever.
    if (!cur) break;
    engine_play_ended(p.e, *cur);
  }
  p.e.with_state_for_test([&](auto& st) { EXPECT_TRUE(st.queue.empty()); });
}

}  // namespace
}  // namespace qb::engine

namespace qb::engine {
namespace {

using namespace testing;

// With EndStatus::Soon an end changes the engine's state at once but leaves the status to a timer,
// so several ends within one frame cost a single status event.
TEST(EndStatusSoon, EndsOfOneFramePublishTheStatusOnceFromTheTimer) {
  PlayWorld p;
  Item a = p.save(image_card("a")), b = p.save(image_card("b"));
  auto first = p.play(a, ManualSource{}), second = p.play(b, ManualSource{});
  ASSERT_EQ(p.status().playing, (std::vector<std::string>{"a", "b"}));
  p.w.sink->clear();

  // Both ends fall before the timer fires. The status still lists both cards, as it shows the last
  // published picture and not the engine's state.
  engine_play_ended(p.e, *first.play_id, EndStatus::Soon);
  engine_play_ended(p.e, *second.play_id, EndStatus::Soon);
  EXPECT_EQ(p.w.sink->count("status"), 0u);
  EXPECT_EQ(p.status().playing.size(), 2u);
  p.w.clock.advance(status::kWindowFrameInterval - std::chrono::milliseconds(1));
  EXPECT_EQ(p.w.sink->count("status"), 0u);
  p.w.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(p.w.sink->count("status"), 1u);
  EXPECT_TRUE(p.status().playing.empty());

  // The next end arms a new timer.
  auto third = p.play(a, ManualSource{});
  p.w.sink->clear();
  engine_play_ended(p.e, *third.play_id, EndStatus::Soon);
  p.w.clock.advance(status::kWindowFrameInterval);
  EXPECT_EQ(p.w.sink->count("status"), 1u);
  EXPECT_TRUE(p.status().playing.empty());
}

}  // namespace
}  // namespace qb::engine
