// The service's messages applied to the tip-session state, the status updates they cause, the
// session file, and the requests waiting for their results.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ids/ids.hpp"
#include "world.hpp"

namespace qb::live::testing {
namespace {

using namespace std::chrono_literals;

// Drives the tip-session state from both sides. Service messages go in as JSON through
// LiveWorld::server, and the tests read back the status snapshot, events, signals and session
// file. Requests run the other way: a thread blocks in a live call while the test thread picks up
// the sent frame and answers with the same id. Time is moved by hand through w.clock, so limits
// pass without real waiting. Containers shared with other threads are read under their own mutex,
// as the queue length is here.
std::size_t queued(LiveWorld& w) {
  std::lock_guard g(w.live->queued_mu);
  return w.live->queued_alerts.size();
}

TEST(ServerHandling, AlertsAreQueuedOnceAndAgainAfterADrop) {
  LiveWorld w;
  w.server(alert(1, "{}"));
  w.server(alert(1, "{}"));
  EXPECT_EQ(queued(w), 1u);
  w.server(R"({"t":"dropped","seq":1})");
  EXPECT_EQ(queued(w), 0u);
  w.server(alert(1, "{}"));
  EXPECT_EQ(queued(w), 1u);
  // A mark left for seq 1 would now belong to the alert that was just queued again, so none may
  // remain.
  std::lock_guard g(w.live->dropped_mu);
  EXPECT_TRUE(w.live->dropped_seqs.empty());
}

TEST(ServerHandling, AlertsAreDroppedWhenNotThePlayerOrPaused) {
  LiveWorld w;
  w.server(alert(1, "{}"), false);
  EXPECT_EQ(queued(w), 0u);
  w.server(R"({"t":"live","state":"live","paused":true})");
  // Sent with the default second argument, unlike alert 1, so the pause alone has to keep this one
  // out.
  w.server(alert(2, "{}"));
  EXPECT_EQ(queued(w), 0u);
}

TEST(ServerHandling, HeldTipsAndStateSnapshots) {
  LiveWorld w;
  w.server(R"({"t":"held","seq":5,"tip":{}})");
  w.server(R"({"t":"held","seq":9,"tip":{}})");
  // Counted after both tips are in, so the repeat of seq 5 can be shown to emit nothing although
  // its tip now has a name.
  std::size_t events = w.events->count("live-changed");
  w.server(R"({"t":"held","seq":5,"tip":{"name":"x"}})");
  EXPECT_EQ(w.events->count("live-changed"), events);
  auto held = snapshot_live_status(*w.live).held;
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].at, w.clock.wall_ms());

  // A bare count of 3 does not say which tips are held, so the two known ones stay.
  w.server(R"({"t":"state","queued":2,"held":3,"player":"this"})");
  EXPECT_EQ(snapshot_live_status(*w.live).held.size(), 2u);
  // With heldSeqs the known tips 5 and 9 are matched against [9,4]: 5 is not listed and goes, 4
  // was never received with a tip and adds nothing, so 9 is left.
  w.server(R"({"t":"state","queued":2,"held":1,"player":"this","heldSeqs":[9,4]})");
  ASSERT_EQ(snapshot_live_status(*w.live).held.size(), 1u);
  EXPECT_EQ(snapshot_live_status(*w.live).held[0].seq, 9u);
  // A count of zero needs no list of seqs to clear the held tips. The player may also come as an
  // object, where "you":false means another device and supplies its name.
  w.server(R"({"t":"state","queued":0,"held":0,"player":{"you":false,"name":"Laptop"}})");
  auto s = snapshot_live_status(*w.live);
  EXPECT_TRUE(s.held.empty());
  EXPECT_EQ(s.player, PlayerRole::Other);
  EXPECT_EQ(s.player_name, "Laptop");

  // Here held is an array with the tips themselves, which fills the list directly, and failed tips
  // come along in a list of their own.
  w.server(
      R"({"t":"state","queued":0,"held":[{"seq":3,"tip":{}}],"player":"none","failed":[{"seq":4,"tip":{},"reason":"x"}]})");
  s = snapshot_live_status(*w.live);
  EXPECT_EQ(s.held.size(), 1u);
  EXPECT_EQ(s.failed.size(), 1u);
  w.server(R"({"t":"error","error":"refund_required","seq":3})");
  EXPECT_TRUE(snapshot_live_status(*w.live).held[0].refund_required);
  // The first 64 characters cover exactly the first four fields, so the test fixes their order
  // without depending on the rest.
  EXPECT_EQ(write_live_status(snapshot_live_status(*w.live)).substr(0, 64),
            R"({"state":"off","session":null,"player":"none","playerName":null,)");
}

TEST(ServerHandling, HeldTipsKeptAreBounded) {
  LiveWorld w;
  // Past the bound of 1000 the newcomers are turned away and the oldest stay: 1001 to 1005 are
  // missing below.
  for (int seq = 1; seq <= 1005; ++seq) w.server(R"({"t":"held","seq":)" + std::to_string(seq) + R"(,"tip":{}})");
  auto held = snapshot_live_status(*w.live).held;
  ASSERT_EQ(held.size(), 1000u);
  EXPECT_EQ(held.front().seq, 1u);
  EXPECT_EQ(held.back().seq, 1000u);

  std::string list;
  for (int seq = 1; seq <= 1200; ++seq)
    list += (seq == 1 ? "" : ",") + (R"({"seq":)" + std::to_string(seq)) + R"(,"tip":{}})";
  // A snapshot that replaces the list is cut to the same bound, so 1200 entries leave 1000.
  w.server(R"({"t":"state","queued":0,"held":[)" + list + R"(],"player":"none"})");
  EXPECT_EQ(snapshot_live_status(*w.live).held.size(), 1000u);
}

TEST(ServerHandling, LosingThePlayerStopsTheAlerts) {
  LiveWorld w;
  w.server(R"({"t":"state","queued":0,"held":0,"player":"this"})");
  w.server(alert(1, "{}"));
  // Read before the role changes, because the loss must raise the generation by exactly one as
  // well as empty the queue.
  auto before = w.live->alert_generation.load();
  w.server(R"({"t":"state","queued":0,"held":0,"player":"other"})");
  EXPECT_EQ(w.live->alert_generation.load(), before + 1);
  EXPECT_EQ(queued(w), 0u);
}

TEST(ServerHandling, UpgradeUrlsOnlyFromTheServiceSite) {
  struct Case {
    const char* url;
    const char* kept;
  };
  // The host must be tips.example or end in it after a dot, which rules out eviltips.example. Text
  // before an @ is user information and not the host. Case does not matter for the match, and the
  // URL is kept as written. Four backslashes in the source are two in the JSON and one in the
  // parsed URL.
  const Case cases[] = {{"https://tips.example/get", "https://tips.example/get"},
                        {"https://dl.tips.example/x", "https://dl.tips.example/x"},
                        {"http://tips.example/get", ""},
                        {"https://eviltips.example/x", ""},
                        {"https://tips.example@evil.test/", ""},
                        // A browser reads the backslash as the path's start: the host is evil.test.
                        {"https://evil.test\\\\.tips.example/", ""},
                        {"https://TIPS.example/get", "https://TIPS.example/get"}};
  for (const auto& c : cases) {
    LiveWorld w;
    w.server(std::string(R"({"t":"upgrade","min":"9.0.0","url":")") + c.url + "\"}");
    // The minimum version counts even when the URL is refused and kept as an empty string.
    EXPECT_EQ(w.required, "9.0.0");
    EXPECT_EQ(snapshot_live_status(*w.live).upgrade_required, (UpgradeInfo{"9.0.0", c.kept})) << c.url;
  }
}

TEST(ServerHandling, SessionFileFollowsTheSessionAndAnEndIsCountedOnce) {
  LiveWorld w;
  auto file = live_session_file(*w.live, "acct");
  // The name carries the first 16 hex digits of the account's digest, so each account has its own
  // file and its key is not readable in the folder.
  EXPECT_EQ(file.filename().string(), "quibbet-live-session-" + ids::sha256_hex("acct").substr(0, 16) + ".json");
  EXPECT_FALSE(session_running(*w.live));
  w.server(R"({"t":"live","state":"live","sessionId":"s1","startedAt":1000})");
  EXPECT_TRUE(session_running(*w.live));
  EXPECT_EQ(qb::testing::read_file(file),
            R"({"state":"live","sessionId":"s1","startedAt":1000,"lastSeenAt":null,"paused":false})");
  // 91000 - 1000 = 90000 ms is a minute and a half, reported as 1 because durations are cut to
  // whole minutes.
  w.server(R"({"t":"live","state":"ended","sessionId":"s1","startedAt":1000,"endedAt":91000,"endReason":"ended"})");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(session_running(*w.live));
  EXPECT_EQ(
      w.signals,
      (std::vector<std::pair<std::string, std::string>>{{"stream.ended", R"({"durationMin":1,"reason":"ended"})"}}));
  EXPECT_EQ(w.streams_ended, 1);
  // The end of s1 arrives again and must not produce a second signal.
  w.server(R"({"t":"live","state":"ended","sessionId":"s1"})");
  w.server(R"({"t":"live","state":"live","sessionId":"s2","startedAt":5000})");
  // An end that names a session other than the running s2 is not counted either.
  w.server(R"({"t":"live","state":"ended","sessionId":"other","startedAt":5000})");
  EXPECT_EQ(w.signals.size(), 1u);
  w.server(R"({"t":"live","state":"live","sessionId":"s3","startedAt":5000})");
  // This end lies before the start, 100 against 5000, so the duration is held at 0 instead of
  // going negative. The reason "gone" is reported as "disconnected".
  w.server(R"({"t":"live","state":"ended","sessionId":"s3","startedAt":5000,"endedAt":100,"endReason":"gone"})");
  EXPECT_EQ(w.signals.back().second, R"({"durationMin":0,"reason":"disconnected"})");
}

TEST(ServerHandling, VersionsRefreshTheStreamerOnlyWhenNew) {
  LiveWorld w;
  const auto gap = w.live->timings().refresh_gap;  // refreshes are paced
  w.server(R"({"t":"versions","menu":1,"account":1})");
  // Letting the gap pass matters: otherwise a missing event could come from the pacing rather than
  // from the unchanged versions.
  w.clock.advance(gap);
  w.server(R"({"t":"versions","menu":1,"account":1})");
  w.clock.advance(gap);
  EXPECT_EQ(w.events->count("streamer-changed"), 1u);
  w.server(R"({"t":"versions","menu":2,"account":1})");
  w.clock.advance(gap);
  w.server(R"({"t":"menu"})");
  // One event for the first versions, one for menu 2 and one for the menu message, which carries
  // no version to compare; the repeated versions gave none.
  EXPECT_EQ(w.events->count("streamer-changed"), 3u);
}

TEST(LiveRequests, AnswersTimeoutsAndLostConnections) {
  LiveWorld w;
  // Without an open session the call returns at once, so it can run on the test's own thread.
  EXPECT_EQ(live_test(*w.live), "offline");
  w.open_session();

  auto answer_next = [&](std::string ok_or_error) {
    std::string frame;
    // The request is sent from another thread, so this spins until its frame shows up. The answer
    // must carry the frame's id, since that is how a result finds the call waiting for it.
    while (frame.empty()) {
      auto f = w.frames();
      if (!f.empty()) frame = f[0];
      else std::this_thread::yield();
    }
    auto msg = read_live_client_message(frame);
    std::string id = std::visit(
        [](const auto& m) -> std::string {
          // The message types differ, and some may have no id member; the requires test lets one
          // visitor compile for each of them.
          if constexpr (requires { m.id; }) return m.id;
          return "";
        },
        *msg);
    w.server(R"({"t":"result","id":")" + id +
             (ok_or_error == "ok" ? R"(","ok":true})" : R"(","ok":false,"error":")" + ok_or_error + "\"}"));
    return frame;
  };

  // Success is nullopt and failures are error names, so "unset" shows when a call never stored its
  // result.
  std::optional<std::string> got = "unset";
  std::thread t([&] { got = live_approve(*w.live, 4); });
  std::string frame = answer_next("not_held");
  t.join();
  EXPECT_EQ(got, "not_held");
  EXPECT_TRUE(frame.starts_with(R"({"t":"approve","seq":4,"id":")"));

  std::thread replay([&] { got = live_replay(*w.live, 6); });
  answer_next("ok");
  replay.join();
  EXPECT_EQ(got, std::nullopt);
  {
    std::lock_guard g(w.live->replay_mu);
    // A confirmed replay stays noted under its seq, whereas the one that times out below must take
    // its note away again.
    EXPECT_EQ(w.live->replay_seqs.count(6), 1u);
  }

  std::thread late([&] { got = live_replay(*w.live, 7); });
  while (w.clock.pending() == 0) std::this_thread::yield();
  // The clock may move only once the request's timer is pending. Advanced earlier, the limit would
  // start from the later time and the call would keep waiting.
  w.clock.advance(10s);
  late.join();
  EXPECT_EQ(got, "timeout");
  {
    std::lock_guard g(w.live->replay_mu);
    EXPECT_EQ(w.live->replay_seqs.count(7), 0u);
  }
  auto frames = w.frames();
  ASSERT_EQ(frames.size(), 1u);
  // The id comes from the frame of the replay that has already timed out, so the answer below is a
  // real one that merely arrives late.
  auto id = std::get<client::Replay>(*read_live_client_message(frames[0])).id;
  w.server(R"({"t":"result","id":")" + id + R"(","ok":true})");  // too late: ignored

  std::thread lost([&] { got = live_test(*w.live); });
  while (w.clock.pending() == 0) std::this_thread::yield();
  {
    // The inner scope releases the mutex before the join; this same thread locks it again at the
    // end of the test.
    std::lock_guard g(w.live->pending_mu);
    w.live->pending_requests.clear();  // what the supervisor does when a session ends
  }
  lost.join();
  EXPECT_EQ(got, "offline");
  std::lock_guard g(w.live->pending_mu);
  EXPECT_TRUE(w.live->pending_requests.empty());
}

TEST(LiveRequests, ConcurrentTakeOversEachKeepTheirOwnLimit) {
  // The threads write through references into got and done, so the caller must keep both alive
  // until it has joined them. Each thread has its own slot in got and raises done after storing
  // its result.
  auto take_overs = [](LiveWorld& w, std::optional<std::string>(&got)[2], std::atomic<int>& done) {
    std::vector<std::thread> threads;
    for (auto& g : got)
      threads.emplace_back([&] {
        g = live_take_over(*w.live);
        ++done;
      });
    while (w.clock.pending() < 2) std::this_thread::yield();  // both are waiting for a connection
    return threads;
  };
  {
    // No connection: both fail when the limit passes, and nothing is sent.
    LiveWorld w;
    std::optional<std::string> got[2] = {"unset", "unset"};
    std::atomic<int> done{0};
    auto threads = take_overs(w, got, done);
    w.clock.advance(10s);
    EXPECT_TRUE(eventually([&] { return done == 2; }));
    for (auto& t : threads) t.join();
    EXPECT_EQ(got[0], "timeout");
    EXPECT_EQ(got[1], "timeout");
    EXPECT_TRUE(w.frames().empty());
  }
  {
    // The connection opens inside the limit: both send their takeover and get their own answer.
    LiveWorld w(true, [](LivePorts& p) { p.timings.request_limit = 300ms; });
    std::optional<std::string> got[2] = {"unset", "unset"};
    std::atomic<int> done{0};
    auto threads = take_overs(w, got, done);
    // 200 ms of the 300 ms limit pass before the session opens. The clock then stands still, so
    // the calls end through their answers and not through the limit.
    w.clock.advance(200ms);
    w.open_session();
    std::vector<std::string> frames;
    // The two threads may send at different moments, so frames are gathered over several rounds
    // until both are there.
    while (frames.size() < 2) {
      for (auto& f : w.frames()) frames.push_back(f);
      std::this_thread::yield();
    }
    for (const auto& f : frames) {
      auto id = std::get<client::Takeover>(*read_live_client_message(f)).id;
      w.server(R"({"t":"result","id":")" + id + R"(","ok":true})");
    }
    EXPECT_TRUE(eventually([&] { return done == 2; }));
    for (auto& t : threads) t.join();
    EXPECT_EQ(got[0], std::nullopt);
    EXPECT_EQ(got[1], std::nullopt);
  }
}

TEST(LiveRequests, SwitchingOnCarriesTheSelectedPreset) {
  LiveWorld w;
  w.open_session();
  Settings s = store::store_get_settings(*w.store);
  StreamPreset p;
  p.id = "p1";
  p.name = "Chill";
  p.title = "Evening";
  s.stream_presets = {p};
  // The preset is selected by its id, but the frame below names it "Chill", its display name.
  s.stream_preset_selected = "p1";
  ASSERT_TRUE(store::store_update_settings(*w.store, s));

  std::optional<std::string> got = "unset";
  std::thread on([&] { got = set_live_session(*w.live, true, "obs"); });
  std::vector<std::string> f;
  while (f.empty()) f = w.frames();
  auto live_msg = std::get<client::Live>(*read_live_client_message(f[0]));
  EXPECT_EQ(json::to_compact(*live_msg.setup), R"({"items":null,"preset":"Chill","title":"Evening"})");
  EXPECT_EQ(live_msg.source, "obs");
  w.server(R"({"t":"result","id":")" + live_msg.id + R"(","ok":true})");
  on.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_EQ(w.signals, (std::vector<std::pair<std::string, std::string>>{{"stream.started", R"({"trigger":"obs"})"}}));

  s.stream_presets[0].title = std::string(2100, 'x');
  ASSERT_TRUE(store::store_update_settings(*w.store, s));
  // Refused before anything is sent, so the call needs no answering thread; the empty frame list
  // at the end confirms it.
  EXPECT_EQ(set_live_session(*w.live, true, "manual"), "setup_too_large");
  // The oversized title is still stored, yet the answer changes to upgrade_required: the version
  // is checked before the setup.
  w.required = "9.0.0";
  EXPECT_EQ(set_live_session(*w.live, true, "manual"), "upgrade_required");
  EXPECT_TRUE(w.frames().empty());
}

TEST(LiveState, StatusUpdatesEmitOnlyOnChangeAndTipUrlsFromSlugs) {
  LiveWorld w;
  set_live_connecting(*w.live);
  set_live_connecting(*w.live);
  EXPECT_EQ(w.events->count("live-changed"), 1u);
  // With no session to reconnect and no held tip 3 to mark, neither call changes the status, so no
  // event follows.
  mark_session_reconnecting(*w.live);
  mark_refund_required(*w.live, 3);
  EXPECT_EQ(w.events->count("live-changed"), 1u);

  struct Case {
    const char* record;
    const char* url;
  };
  // Order matters here: the refused slugs after my_stream1 show that a bad record clears the
  // earlier URL instead of leaving it. Wrong types in other fields, as in the last record, do not
  // spoil a good slug.
  const Case cases[] = {{R"({"slug":"ab"})", ""},
                        {R"({"slug":"my_stream1"})", "https://tips.example/my_stream1"},
                        {R"({"slug":"abc-d"})", ""},
                        {R"({"slug":"A_bc"})", ""},
                        {R"({"slug":"abcdefghijklmnopqrstuvwxyz"})", ""},
                        {R"({"slug":5})", ""},
                        {R"({"slug":null})", ""},
                        {R"({"slug":"my_stream2","displayName":7,"menu":null})", "https://tips.example/my_stream2"}};
  for (const auto& c : cases) {
    set_tip_url_from_profile(*w.live, *json::parse(c.record));
    EXPECT_EQ(current_tip_url(*w.live), c.url) << c.record;
  }
  set_tip_url(*w.live, "https://tips.example/x");
  set_tip_url(*w.live, "https://tips.example/x");
  // Setting the same URL twice is reported once.
  EXPECT_EQ(std::count(w.tip_urls.begin(), w.tip_urls.end(), "https://tips.example/x"), 1);
}

TEST(LiveState, StaleJobs) {
  LiveWorld w;
  w.server(alert(1, "{}"));
  std::lock_guard g(w.live->alert_rx_mu);
  // std::get throws if the receiver had no job, so an alert that was never queued fails the test
  // at this point.
  auto job = std::get<AlertJob>(w.live->alert_rx->try_recv());
  EXPECT_TRUE(alert_job_current(*w.live, job));
  // The credential text stays the same and just the account differs, which is enough to make the
  // job stale.
  w.credentials->change("Device d:k", "other");
  EXPECT_FALSE(alert_job_current(*w.live, job));
  EXPECT_TRUE(w.live->reconnect_wake.try_take());  // a changed account wakes the supervisor
  // Returning to the first account makes the same job current again, so the check compares
  // accounts rather than counting changes.
  w.credentials->change("Device d:k", "acct");
  EXPECT_TRUE(alert_job_current(*w.live, job));
  stop_live_alerts(*w.live);
  EXPECT_FALSE(alert_job_current(*w.live, job));
}

}  // namespace
}  // namespace qb::live::testing
