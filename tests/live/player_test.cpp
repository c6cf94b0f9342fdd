// The alert player on a manual clock: what plays, what the service is told, and when.
#include <gtest/gtest.h>

#include "world.hpp"

namespace qb::live::testing {
namespace {

using namespace std::chrono_literals;

// Runs the alert player against a fake engine and a manual clock, so a test decides when a play
// ends and when time passes. A test passes service messages to server(), looks at the cards in
// engine->plays, ends a play by hand, advances the clock and compares what frames() returns.
// frames() hands over the frames sent since its last call, so an earlier call changes what a later
// one sees. The session is opened before the player starts, and the alert receiver is moved out
// under its mutex, so a world can start one player.
struct PlayerWorld : LiveWorld {
  std::shared_ptr<AlertPlayer> player;
  explicit PlayerWorld(const std::function<void(LivePorts&)>& adjust = {}) : LiveWorld(true, adjust) {
    open_session();
    std::lock_guard g(live->alert_rx_mu);
    player = run_alert_player(live, std::move(*live->alert_rx));
  }
};

TEST(AlertPlayer, PlaysTheCardAndAcksWithTheVoiceWhenItEnds) {
  PlayerWorld w;
  w.save_card("c1");
  w.server(alert(
      5,
      R"({"itemId":"c1","name":" Ann ","amount":500,"currency":"usd","message":"hi","moderation":"clean","tts":true})"));
  ASSERT_EQ(w.engine->plays.size(), 1u);
  // The saved card supplies the templates and the tip supplies the values, so the placeholders are
  // still unfilled here.
  const Item& card = w.engine->plays[0].card;
  EXPECT_EQ(card.text->template_text, "{user} - {amount}\n{message}");
  EXPECT_EQ(card.text->style, "caption");
  ASSERT_TRUE(card.tts);
  EXPECT_EQ(card.tts->template_text, "{message}");
  // The name arrives as " Ann " and is trimmed before it reaches the engine.
  EXPECT_EQ(std::get<engine::TruneSource>(w.engine->plays[0].source),
            (engine::TruneSource{5, "Ann", 500, "usd", "hi", false}));
  auto payloads = w.events->payloads("tip-alert");
  ASSERT_EQ(payloads.size(), 1u);
  // The caption comes from the first template line, with 500 usd shown as $5; the message "hi" on
  // the second line is left out. Only the end of the payload is compared.
  EXPECT_TRUE(payloads[0].ends_with(R"("caption":"Ann - $5","itemMissing":false,"tts":true})")) << payloads[0];
  EXPECT_TRUE(w.frames().empty());  // still playing

  // The spoken mark has to be in place before the play ends, because the voice in the ack is
  // settled once the player notices the end, at the latest 200 ms later.
  w.engine->spoke.insert("play-1");
  w.engine->end("play-1");
  w.clock.advance(200ms);
  EXPECT_EQ(w.frames(), (std::vector<std::string>{R"({"t":"ack","seq":5,"voice":"spoken"})"}));
  std::lock_guard g(w.live->history_mu);
  EXPECT_EQ(lookup_spoken_voice(w.live->tip_history, 5), "spoken");
  EXPECT_TRUE(w.live->queued_alerts.empty());
}

TEST(AlertPlayer, TheSessionAndHistoryFilesAreWrittenOnThePoolNotOnTheAnsweringThread) {
  std::vector<std::function<void()>> pool;
  // Jobs are collected instead of run, so nothing reaches the disk until the test calls one. The
  // vector is declared before the world because the spawn port keeps a reference to it.
  PlayerWorld w([&](LivePorts& p) { p.spawn = [&](std::function<void()> job) { pool.push_back(std::move(job)); }; });
  auto seqs = tip_history_path(w.live->data_dir(), "acct");
  auto session = live_session_file(*w.live, "acct");
  {
    std::lock_guard g(w.live->history_mu);
    w.live->tip_history = load_tip_history(seqs);
  }
  // Three session reports and one finished tip make the four saves. The middle report is paused
  // and the last is not, which shows later which state was written.
  w.server(R"({"t":"live","state":"live","sessionId":"s1"})");
  w.server(R"({"t":"live","state":"live","sessionId":"s1","paused":true})");
  w.server(R"({"t":"live","state":"live","sessionId":"s1"})");
  w.save_card("c1");
  w.server(alert(5, R"({"itemId":"c1","name":"Ann","amount":500,"currency":"usd"})"));
  w.engine->end("play-1");
  w.clock.advance(200ms);
  // The ack goes out although the history is not on disk yet: answering does not wait for the
  // writer.
  EXPECT_EQ(w.frames(), (std::vector<std::string>{R"({"t":"ack","seq":5,"voice":"skipped"})"}));
  EXPECT_FALSE(std::filesystem::exists(session));
  EXPECT_FALSE(std::filesystem::exists(seqs));
  ASSERT_EQ(pool.size(), 1u);  // one writer for all four saves; the session's last save wins
  pool[0]();
  EXPECT_EQ(qb::testing::read_file(session),
            R"({"state":"live","sessionId":"s1","startedAt":null,"lastSeenAt":null,"paused":false})");
  EXPECT_EQ(qb::testing::read_file(seqs), "[5]");
  EXPECT_EQ(qb::testing::read_file(voices_path_for(seqs)), R"({"5":"skipped"})");
  // After the job has run, no file ending in .tmp may be left in the data directory.
  for (const auto& f : std::filesystem::directory_iterator(w.live->data_dir()))
    EXPECT_FALSE(f.path().string().ends_with(".tmp")) << f.path();
}

TEST(AlertPlayer, OfflineIsRetriedEvery3sAndFailsAt600s) {
  PlayerWorld w;
  w.save_card("c1");
  // More results than the 201 attempts can use, so the script never runs out during the test.
  for (int i = 0; i < 1000; ++i) w.engine->script.push_back({"offline", "", std::nullopt});
  w.server(alert(7, R"({"itemId":"c1"})"));
  EXPECT_EQ(w.engine->plays.size(), 1u);
  w.clock.advance(3s);
  EXPECT_EQ(w.engine->plays.size(), 2u);
  // Attempts fall at 0, 3, 6 and so on up to 597 s, which makes 597 / 3 + 1 = 200 plays and still
  // no answer.
  w.clock.advance(594s);
  EXPECT_EQ(w.engine->plays.size(), 200u);
  EXPECT_TRUE(w.frames().empty());
  w.clock.advance(3s);  // 600 s after the alert started
  EXPECT_EQ(w.engine->plays.size(), 201u);
  EXPECT_EQ(w.frames(), (std::vector<std::string>{R"({"t":"fail","seq":7,"reason":"offline"})"}));
  // Each attempt but the last is logged as waiting for the overlay: another one follows.
  EXPECT_TRUE(w.engine->plays.front().retried);
  EXPECT_TRUE(w.engine->plays.at(199).retried);
  EXPECT_FALSE(w.engine->plays.back().retried);
  // An alert that never got on screen is not announced to the app either.
  EXPECT_TRUE(w.events->payloads("tip-alert").empty());
}

TEST(AlertPlayer, StopAllDuringAnAlertStopsItSendsNoAckAndPauses) {
  PlayerWorld w;
  w.save_card("c1");
  w.server(R"({"t":"live","state":"live","sessionId":"s1","startedAt":1})");
  w.server(alert(8, R"({"itemId":"c1"})"));
  w.server(alert(9, R"({"itemId":"c1"})"));  // queued behind the playing one
  ASSERT_EQ(w.engine->plays.size(), 1u);
  live_stop_all(*w.live);
  EXPECT_EQ(w.engine->stops.at(0), std::optional<std::string>("play-1"));
  // Gives the player time to notice the stop. The single frame afterwards is the pause, so the
  // stopped alert gets neither an ack nor a fail.
  w.clock.advance(1s);
  auto frames = w.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].starts_with(R"({"t":"pause","id":")")) << frames[0];
  EXPECT_EQ(w.engine->plays.size(), 1u);  // the queued alert was dropped too
  EXPECT_TRUE(snapshot_live_status(*w.live).session->paused);
  EXPECT_TRUE(w.live->paused_by_stop.load());

  // The service still reports the session running: it is paused again.
  w.server(R"({"t":"live","state":"live","sessionId":"s1","startedAt":1})");
  frames = w.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].starts_with(R"({"t":"pause")"));
  EXPECT_TRUE(snapshot_live_status(*w.live).session->paused);

  // The user's resume clears the mark, so the next report is taken as it is.
  std::thread resume([&] { (void)live_set_paused(*w.live, false); });
  ASSERT_TRUE(eventually([&] { return w.frames().size() == 1; }));  // the resume went out
  // Advancing before the timer is registered would leave the limit in the future, and join() would
  // then wait forever.
  ASSERT_TRUE(eventually([&] { return w.clock.pending() > 0; }));   // and its time limit runs
  w.clock.advance(10s);                                             // the request times out; nobody answers here
  resume.join();
  // The resume request got no answer, yet the mark is gone: the same report that was paused again
  // above now leaves the session running.
  w.server(R"({"t":"live","state":"live","sessionId":"s1","startedAt":1})");
  EXPECT_FALSE(snapshot_live_status(*w.live).session->paused);
}

TEST(AlertPlayer, AnswersTable) {
  struct Case {
    const char* name;
    std::string tip;
    // Without a value nothing is scripted and the fake engine gives its default result.
    std::optional<engine::PlayResult> engine;
    const char* answer;  // after the play ended, if it played
  };
  // A missing card fails a real tip but not a test tip, which is acked. A block passes its detail
  // on after a colon, and without detail the colon is dropped too. A queued result without a play
  // id has no end to wait for and is acked as skipped.
  const Case cases[] = {
      {"card gone", R"({"itemId":"gone"})", std::nullopt, R"({"t":"fail","seq":1,"reason":"item missing"})"},
      {"blocked with detail", R"({"itemId":"c1"})", engine::PlayResult{"blocked", "VOD-safe", std::nullopt},
       R"({"t":"fail","seq":1,"reason":"blocked: VOD-safe"})"},
      {"blocked", R"({"itemId":"c1"})", engine::PlayResult{"blocked", "", std::nullopt},
       R"({"t":"fail","seq":1,"reason":"blocked"})"},
      {"queued without a play", R"({"itemId":"c1"})", engine::PlayResult{"queued", "", std::nullopt},
       R"({"t":"ack","seq":1,"voice":"skipped"})"},
      {"moderation Approved", R"({"itemId":"c1","message":"m","tts":true,"moderation":"Approved"})", std::nullopt,
       R"({"t":"ack","seq":1,"voice":"skipped"})"},
      {"test tip, card gone", R"({"itemId":"gone","test":true})", std::nullopt,
       R"({"t":"ack","seq":1,"voice":"skipped"})"},
      {"unknown kind", R"({"kind":"Meme"})", std::nullopt, R"({"t":"ack","seq":1,"voice":"skipped"})"},
  };
  for (const auto& c : cases) {
    // Every row uses seq 1, so each needs its own world; in a shared one the later rows would be
    // answered from the history.
    PlayerWorld w;
    w.save_card("c1");
    if (c.engine) w.engine->script.push_back(*c.engine);
    w.server(alert(1, c.tip));
    // Ends whatever plays without naming an id, which also suits the rows where nothing started.
    w.engine->playing.clear();
    w.clock.advance(200ms);
    EXPECT_EQ(w.frames(), (std::vector<std::string>{c.answer})) << c.name;
  }
}

TEST(AlertPlayer, FallbackCardsAndTheirActivityEntries) {
  PlayerWorld w;
  w.server(alert(1, R"({"kind":"Meme","message":"  ","text":"hi"})"));
  ASSERT_EQ(w.engine->plays.size(), 1u);
  EXPECT_EQ(w.engine->plays[0].card.id, "trune-fallback");
  EXPECT_EQ(w.engine->plays[0].card.name, "Quibbet tip");
  // The message is only blanks, so the text key takes its place.
  EXPECT_EQ(std::get<engine::TruneSource>(w.engine->plays[0].source).message, "hi");
  ASSERT_EQ(w.engine->log.size(), 1u);
  EXPECT_EQ(w.engine->log[0].detail, "unknown alert kind Meme");
  EXPECT_TRUE(w.events->payloads("tip-alert").at(0).find(R"("itemMissing":true)") != std::string::npos);

  // A known kind with a missing card gets no fallback: it is logged as an error and nothing is
  // played or announced.
  PlayerWorld gone;
  gone.server(alert(2, R"({"itemId":"x"})"));
  EXPECT_TRUE(gone.engine->plays.empty());
  EXPECT_EQ(gone.engine->log.at(0).outcome, "error");
  EXPECT_EQ(gone.engine->log.at(0).detail, "item missing");
  EXPECT_TRUE(gone.events->payloads("tip-alert").empty());
}

TEST(AlertPlayer, TextAlertsTakeTheStyleWordAndTheItemId) {
  PlayerWorld w;
  // No card is saved in this world: a text alert builds its own from the tip, with the item id as
  // card id and the text as name.
  w.server(alert(1, R"({"kind":"text","style":"Neon","text":"wow","itemId":"abc","tts":true,"moderation":"clean"})"));
  ASSERT_EQ(w.engine->plays.size(), 1u);
  EXPECT_EQ(w.engine->plays[0].card.id, "abc");
  EXPECT_EQ(w.engine->plays[0].card.name, "wow");
  ASSERT_TRUE(w.engine->plays[0].card.tts);
  // The switch is read for each new alert, so the second card has no speech although its tip asks
  // for it. The first play must end before the second can start.
  w.set_tts(false);
  w.engine->end("play-1");
  w.clock.advance(200ms);
  w.frames();
  w.server(alert(2, R"({"kind":"text","text":"wow","tts":true,"moderation":"clean"})"));
  ASSERT_EQ(w.engine->plays.size(), 2u);
  EXPECT_FALSE(w.engine->plays[1].card.tts);
}

TEST(AlertPlayer, ALongPlayIsAnsweredAfter30s) {
  PlayerWorld w;
  w.save_card("c1");
  w.server(alert(3, R"({"itemId":"c1"})"));
  // 29 s is still silent and one more second reaches the 30 s limit.
  w.clock.advance(29s);
  EXPECT_TRUE(w.frames().empty());
  w.clock.advance(1s);
  EXPECT_EQ(w.frames(), (std::vector<std::string>{R"({"t":"ack","seq":3,"voice":"skipped"})"}));
  EXPECT_TRUE(w.engine->is_playing("play-1"));  // the play itself goes on
}

TEST(AlertPlayer, HandledSeqsAreAnsweredFromTheHistoryUnlessReplayed) {
  PlayerWorld w;
  w.save_card("c1");
  {
    // The lock ends with this block, before server() delivers alerts that are looked up in the
    // same history. Seq 6 is stored without a voice and is later answered as skipped.
    std::lock_guard g(w.live->history_mu);
    save_tip_history(w.live->tip_history, 4, "spoken");
    save_tip_history(w.live->tip_history, 6, std::nullopt);
  }
  w.server(alert(4, R"({"itemId":"c1"})"));
  w.server(alert(6, R"({"itemId":"c1"})"));
  EXPECT_EQ(w.frames(), (std::vector<std::string>{R"({"t":"ack","seq":4,"voice":"spoken"})",
                                                  R"({"t":"ack","seq":6,"voice":"skipped"})"}));
  EXPECT_TRUE(w.engine->plays.empty());

  {
    std::lock_guard g(w.live->replay_mu);
    // A replay mark overrides the history for one alert and is used up by it, so the set is empty
    // afterwards.
    w.live->replay_seqs.insert(4);
  }
  w.server(alert(4, R"({"itemId":"c1"})"));
  EXPECT_EQ(w.engine->plays.size(), 1u);
  std::lock_guard g(w.live->replay_mu);
  EXPECT_TRUE(w.live->replay_seqs.empty());
}

TEST(AlertPlayer, AnAckWithoutAConnectionIsStillRemembered) {
  PlayerWorld w;
  w.save_card("c1");
  w.server(alert(11, R"({"itemId":"c1"})"));
  // The play ends while no connection is open, so its ack cannot go out. The seq is still
  // recorded, and the repeated alert is answered from the history without a second play.
  w.close_session();
  w.engine->end("play-1");
  w.clock.advance(200ms);
  w.open_session();
  w.server(alert(11, R"({"itemId":"c1"})"));
  EXPECT_EQ(w.engine->plays.size(), 1u);
  EXPECT_EQ(w.frames(), (std::vector<std::string>{R"({"t":"ack","seq":11,"voice":"skipped"})"}));
}

TEST(AlertPlayer, ADroppedAlertIsNeitherPlayedNorAnswered) {
  PlayerWorld w;
  w.save_card("c1");
  w.engine->script.push_back({"offline", "", std::nullopt});
  w.server(alert(2, R"({"itemId":"c1"})"));
  w.server(R"({"t":"dropped","seq":2})");
  // The retry would be due now; the drop has cancelled it, so the play count stays at one.
  w.clock.advance(3s);
  EXPECT_EQ(w.engine->plays.size(), 1u);
  EXPECT_TRUE(w.frames().empty());

  w.server(alert(3, R"({"itemId":"c1"})"));
  w.server(R"({"t":"dropped","seq":3})");
  // The offline attempt used up the first number, so the alert on screen is play-2, and the drop
  // stops it.
  EXPECT_EQ(w.engine->stops.back(), std::optional<std::string>("play-2"));
  w.clock.advance(200ms);
  EXPECT_TRUE(w.frames().empty());
}

TEST(AlertPlayer, StopAllWithoutARunningSessionSendsNoPause) {
  for (const char* session : {"", R"({"t":"live","state":"ended"})"}) {
    PlayerWorld w;
    // A row without text sends nothing, so that world has never heard of a session; the other has
    // one that ended.
    if (*session) w.server(session);
    live_stop_all(*w.live);
    EXPECT_TRUE(w.frames().empty()) << session;
    EXPECT_FALSE(w.live->paused_by_stop.load());
  }
}

}  // namespace
}  // namespace qb::live::testing
