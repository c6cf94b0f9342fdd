// The streamer REST client and the commands of the tip session and the streamer account,
// called through the router against a fake tip service on loopback.
#include <gtest/gtest.h>

#include <future>

#include "commands/router.hpp"
#include "commands/table.hpp"
#include "live/rest.hpp"
#include "net/http_client.hpp"
#include "netkit/netkit.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "world.hpp"

namespace qb::live::testing {
namespace {

using namespace std::chrono_literals;

// The defaults stand for a plain success, so a test names only what differs: Reply{403, ""} keeps
// the JSON content type, and a request nobody prepared gets 200 with {}.
struct Reply {
  unsigned status = 200;
  std::string body = "{}";
  std::vector<netkit::Header> headers = {{"Content-Type", "application/json"}};
};

// A base class because bases are built in the order listed and before members. LiveWorld's
// constructor calls back for its ports, and that callback needs a runtime that already exists.
struct RuntimeFirst {
  rt::Runtime runtime{1, 2};
};

struct RestWorld : RuntimeFirst, LiveWorld {
  // Guards `replies`, which the test fills while the service's handler reads it. The handler reads
  // `script` without this lock, so set a script before the first request can arrive.
  std::mutex mu;
  std::map<std::string, Reply> replies;  // by "METHOD target"
  // Answers a request in place of `replies` when it gives a reply; may block the request.
  std::function<std::optional<Reply>(const netkit::RecordedRequest&)> script;
  // A script that returns nothing falls through to `replies`, and a key missing there gets the
  // default Reply. The reply is copied under the lock and sent after it is released. Being
  // declared after the members its handler reads, the service is destroyed before them.
  netkit::HttpServer service{[this](netkit::HttpExchange& ex) {
    if (script)
      if (auto r = script(ex.request())) return ex.respond(r->status, r->body, r->headers);
    Reply r;
    {
      std::lock_guard g(mu);
      auto it = replies.find(ex.request().method + " " + ex.request().target);
      if (it != replies.end()) r = it->second;
    }
    ex.respond(r.status, r.body, r.headers);
  }};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  commands::CommandRouter router{commands::live_commands(), runtime, [this] { return state; }, nullptr};

  // The callback runs while the LiveWorld base is still being built, so of this class it may touch
  // only `runtime`; the service, state and router do not exist yet. That is also why the base
  // address, which needs the service's port, is set in the body.
  RestWorld()
      : LiveWorld(true, [this](LivePorts& p) {
          p.runtime = &runtime;
          net::HttpClientOptions o;
          o.timeout = 20s;
          o.default_headers = {{"x-quibbet-version", "0.4.1"}};
          p.http = std::make_shared<net::HttpClient>(runtime, o);
          // Replaces LiveWorld's inline spawn, so spawned work leaves the calling thread and a
          // test can go on while the fake service holds back an answer.
          p.spawn = [this](std::function<void()> f) { runtime.spawn_blocking(std::move(f)); };
        }) {
    credentials->base = "http://127.0.0.1:" + std::to_string(service.port());
    state->live = live;
  }
  // The destructor body runs before any member or base is destroyed, so the runtime is shut down
  // while the service, the store and the ports its tasks may use still exist.
  ~RestWorld() { runtime.shutdown(); }

  // The key must equal the method, a space and the target with its query string. A second call
  // with the same key replaces the first reply, which lets one test try several answers in turn.
  void on(std::string key, Reply r) {
    std::lock_guard g(mu);
    replies[std::move(key)] = std::move(r);
  }
  // {ok, compact JSON}
  std::pair<bool, std::string> call(std::string command, std::string args = "{}") {
    // The promise is shared because it can't be copied, while a callback kept in a std::function
    // must be. The callback also keeps it alive until the answer arrives.
    auto p = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto f = p->get_future();
    router.dispatch(state::CommandCall{"main", std::move(command), std::move(args)}, [p](bool ok, std::string v) {
      p->set_value({ok, std::move(v)});
    });
    // Blocks until the router answers, so whatever the command did before answering can be checked
    // right after the call. A command that never answers hangs the test here.
    return f.get();
  }
};

TEST(StreamerCommands, WithoutACredentialNothingIsSent) {
  RestWorld w;
  // LiveWorld always sets a key, so the signed-out case has to take it away.
  w.credentials->authorization.reset();
  // The 19 characters end at the comma after the code; the message that follows is left unchecked.
  EXPECT_EQ(w.call("streamer_get").second.substr(0, 19), R"({"code":"disabled",)");
  EXPECT_EQ(w.call("streams", R"({"csv":false})").second.substr(0, 19), R"({"code":"disabled",)");
  // This command fails with a bare JSON string, not with an object holding a code and a message.
  EXPECT_EQ(w.call("live_test"), (std::pair<bool, std::string>{false, R"("offline")"}));
  EXPECT_TRUE(w.service.requests().empty());
}

TEST(StreamerCommands, ArgumentAndLocalChecksSendNothing) {
  RestWorld w;
  // The unknown field sits inside one operation's `set`, so the check must reach into the nested
  // object, not just the top-level arguments.
  auto r = w.call("streamer_patch_menu", R"({"ops":[{"op":"patch","id":"a","set":{"x":1}}]})");
  EXPECT_EQ(r,
            (std::pair<bool, std::string>{
                false, R"("invalid args `ops` for command `streamer_patch_menu`: unknown field `x`, expected one of )"
                       R"(`name`, `price`, `enabled`, `tts`, `style`, `emoji`, `thumb`, `look`")"}));
  // The id becomes a part of the request path, where a slash would make an extra segment.
  EXPECT_EQ(w.call("streamer_refund_tip", R"({"tipId":"a/b"})").second,
            R"({"code":"bad_tip","message":"Unknown tip"})");
  // The capitals make this id invalid: `ls_9` is accepted in the test below.
  EXPECT_EQ(w.call("streams", R"({"id":"LS_1","csv":false})").second,
            R"({"code":"bad_id","message":"Invalid stream id"})");
  std::string ops = "[";
  // One operation over the limit of 200. The comma goes before every element but the first.
  for (int i = 0; i < 201; ++i) ops += std::string(i ? "," : "") + R"({"op":"remove","id":"x"})";
  EXPECT_EQ(w.call("streamer_patch_menu", R"({"ops":)" + ops + "]}").second,
            R"x({"code":"too_many_ops","message":"At most 200 menu changes at once (201 given)"})x");
  // The 46 characters end after the quoted command name, leaving the wording of the reason open.
  EXPECT_EQ(w.call("live_approve", R"({"seq":-1})").second.substr(0, 46),
            R"("invalid args `seq` for command `live_approve`)");
  // Checked once for all the calls above: each was turned down before a request was made.
  EXPECT_TRUE(w.service.requests().empty());
}

TEST(StreamerCommands, AnswersPassThroughAndBothHeadersGoOnEveryRequest) {
  RestWorld w;
  w.on("PUT /api/streamer/profile", {200, R"({"slug":"my_stream1","displayName":"Me"})"});
  w.on("POST /api/streamer/tips/tp_1-a/refund", {200, R"({"refunded":true})"});
  w.on("GET /api/streamer/today?since=-5", {200, R"({"total":1200})"});
  // The call below gives only `before`, so limit=20 is filled in by the command. The key has to
  // include it to match.
  w.on("GET /api/streams?limit=20&before=17", {200, R"({"streams":[],"next":null})"});
  w.on("GET /api/streams/ls_9/csv", {200, "a,b\n1,2\n", {{"Content-Type", "text/csv; charset=utf-8"}}});
  w.on("PATCH /api/streamer/menu", {200, R"([1,2])"});

  // The service sent `slug` first and the command returns `displayName` first: the answer is
  // parsed and written anew with sorted keys, not passed on byte for byte.
  EXPECT_EQ(w.call("streamer_save_profile", R"({"profile":{"slug":"my_stream1"}})").second,
            R"({"displayName":"Me","slug":"my_stream1"})");
  // Saving the profile also takes in the slug from the answer, so the tip address follows without
  // another fetch.
  EXPECT_EQ(current_tip_url(*w.live), "https://tips.example/my_stream1");
  // The service's body is dropped here; success is reported as null.
  EXPECT_EQ(w.call("streamer_refund_tip", R"({"tipId":"tp_1-a"})"), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(w.call("streamer_today", R"({"since":-5})").second, R"({"total":1200})");
  // Without an id, `csv` makes no difference: the list is fetched and returned as JSON.
  EXPECT_EQ(w.call("streams", R"({"before":17,"csv":true})").second, R"({"next":null,"streams":[]})");
  // The CSV text comes back as one JSON string, with its line breaks escaped.
  EXPECT_EQ(w.call("streams", R"({"id":"ls_9","csv":true})").second, R"("a,b\n1,2\n")");
  EXPECT_EQ(w.call("streamer_patch_menu", R"({"ops":[],"settings":{}})").second, "[1,2]");

  auto requests = w.service.requests();
  // One request per command, in call order. The indexes 0 and 5 below rely on it, so a call added
  // above shifts them.
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Authorization"), "Device d:k") << r.target;
    EXPECT_EQ(r.header("x-quibbet-version"), "0.4.1") << r.target;
  }
  EXPECT_EQ(requests[0].body, R"({"slug":"my_stream1"})");
  EXPECT_EQ(requests[5].body, R"({"ops":[],"settings":{}})");
}

// The windows get the service's own sentence, else a keyed line; the status line goes to the log.
TEST(StreamerRest, FailedAnswers) {
  struct Case {
    Reply reply;
    const char* error;
  };
  // A message beside the error counts as well as one inside it, as with bad_slug. A code that
  // isn't text, or a body that repeats a key, falls back to http_ and the status. The floor is
  // passed on only as a whole number: 500 and 150 stay, 2.5 is dropped. The last two rows are
  // successes by status, yet fail because the command needs a JSON answer.
  const Case cases[] = {
      {{403, ""}, R"({"code":"unauthorized","message":"err.live.unauthorized"})"},
      {{401, R"({"message":"Sign in again"})"}, R"({"code":"unauthorized","message":"Sign in again"})"},
      // A server's failure is "server" whatever its word: worth trying again, not a refusal.
      {{500, "<html>oops</html>", {{"Content-Type", "text/html"}}},
       R"({"code":"server","message":"err.live.refused{\"status\":\"500\"}"})"},
      {{500, R"x({"error":{"code":"internal","message":"Menu store unavailable (shard 3)"}})x"},
       R"x({"code":"server","message":"Menu store unavailable (shard 3)"})x"},
      {{503, R"({"error":"menu_conflict"})"}, R"({"code":"server","message":"err.live.refused{\"status\":\"503\"}"})"},
      {{499, ""}, R"({"code":"http_499","message":"err.live.refused{\"status\":\"499\"}"})"},
      // The lowest price the service takes, nested in its error or beside it.
      {{422, R"({"error":{"code":"bad_price","message":"Too cheap","floor":500}})"},
       R"({"code":"bad_price","message":"Too cheap","floor":500})"},
      {{422, R"({"error":"bad_tts_price","floor":150})"},
       R"({"code":"bad_tts_price","message":"err.live.refused{\"status\":\"422\"}","floor":150})"},
      {{422, R"({"error":{"code":"bad_price","floor":2.5}})"},
       R"({"code":"bad_price","message":"err.live.refused{\"status\":\"422\"}"})"},
      {{409, R"({"error":"slug_taken"})"}, R"({"code":"slug_taken","message":"err.live.refused{\"status\":\"409\"}"})"},
      {{404, R"({"error":5})"}, R"({"code":"http_404","message":"err.live.refused{\"status\":\"404\"}"})"},
      {{404, R"({"error":{"code":"not_found","message":"No such stream"}})"},
       R"({"code":"not_found","message":"No such stream"})"},
      {{400, R"({"error":{"code":"bad_slug"},"message":"Pick another name"})"},
       R"({"code":"bad_slug","message":"Pick another name"})"},
      {{404, R"({"error":{"code":7,"message":["x"]}})"},
       R"({"code":"http_404","message":"err.live.refused{\"status\":\"404\"}"})"},
      {{404, R"({"error":"a","error":"b"})"},
       R"({"code":"http_404","message":"err.live.refused{\"status\":\"404\"}"})"},
      {{426, "not json"}, R"({"code":"http_426","message":"err.live.refused{\"status\":\"426\"}"})"},
      {{426, R"({"error":"upgrade_required","min":"9.1.0","message":"Update Quibbet"})"},
       R"({"code":"upgrade_required","message":"Update Quibbet"})"},
      {{200, "a,b", {{"Content-Type", "TEXT/CSV"}}}, R"({"code":"server","message":"err.live.badAnswer"})"},
      {{204, ""}, R"({"code":"server","message":"err.live.badAnswer"})"},
  };
  for (const auto& c : cases) {
    // A new world for each case, so `required` starts empty and can't carry over from an earlier
    // 426.
    RestWorld w;
    w.on("GET /api/streamer/moderators", c.reply);
    auto r = w.call("streamer_moderators");
    EXPECT_FALSE(r.first);
    EXPECT_EQ(r.second, c.error) << c.reply.status << " " << c.reply.body;
    // Only the body that names a minimum sets the required version. The 426 with an unreadable
    // body must leave it unset.
    if (c.reply.body.find("9.1.0") != std::string::npos) EXPECT_EQ(w.required, "9.1.0");
    else EXPECT_FALSE(w.required);
  }
}

TEST(StreamerCommands, ConnectOpensOnlyTheServiceSite) {
  RestWorld w;
  // A valid https address on a foreign host counts as a bad answer and is not opened.
  w.on("POST /api/streamer/connect", {200, R"({"url":"https://evil.test/onboard"})"});
  EXPECT_EQ(w.call("streamer_connect").second, R"({"code":"server","message":"err.live.badAnswer"})");
  // The right host over plain http is refused too.
  w.on("POST /api/streamer/connect", {200, R"({"url":"http://tips.example/onboard"})"});
  EXPECT_FALSE(w.call("streamer_connect").first);
  // This address passes the check, and the call gets as far as opening the browser. The
  // open_failed error is therefore the proof that it was accepted.
  w.on("POST /api/streamer/connect", {200, R"({"url":"https://tips.example/onboard"})"});
  EXPECT_EQ(w.call("streamer_connect").second,
            R"({"code":"open_failed","message":"Opening the browser failed: no browser"})");
}

TEST(WidgetData, TheFirstWidgetPageFetchesAndTicksWithoutPagesSendNothing) {
  RestWorld w;
  w.on("GET /api/streamer/widgets", {200, R"({"goal":{"target":100},"locale":"xx"})"});
  auto refresher = run_widgets_refresh(w.live);
  // Two advances of a refresh tick with no page connected must leave the service alone.
  w.clock.advance(60s);
  w.clock.advance(60s);
  EXPECT_TRUE(w.service.requests().empty());

  // Subscribed before the page connects, so the change made by the first fetch can't be missed.
  auto seen = w.widgets->subscribe();
  w.widgets->socket_opened();
  ASSERT_TRUE(w.service.wait_for_requests(1));
  ASSERT_TRUE(eventually([&] { return seen.has_changed(); }));
  // The service's locale "xx" is replaced with the app's own, while the goal passes through.
  EXPECT_EQ(*w.widgets->current(), R"({"goal":{"target":100},"locale":"en"})");

  w.clock.advance(60s);  // a page is connected: the tick refreshes
  ASSERT_TRUE(w.service.wait_for_requests(2));
  // The command answers only after its request was made, so the count can be read without waiting:
  // first page, tick, command.
  EXPECT_EQ(w.call("live_widgets_refresh"), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(w.service.requests().size(), 3u);
}

// The service's notices and the widget pages' wake-ups ask for refreshes at will: one request
// in flight, one more pending, and at most one started per refresh gap.
TEST(StreamerRecord, AFloodOfNoticesMakesAHandfulOfRequests) {
  // The same flood is run against two refreshers; a case says how to ask for a fetch and how to
  // see that its answer was taken in.
  struct Case {
    std::string target;
    std::function<void(RestWorld&, int)> ask;
    std::function<bool(RestWorld&, int)> fetched;  // the answer of fetch n was taken in
  };
  // The streamer case alternates two kinds of notice, which must share one request. In both cases
  // the number in the slug tells which fetch is in effect.
  const Case cases[] = {
      {"/api/streamer", [](RestWorld& w, int i) { w.server(i % 2 ? R"({"t":"menu"})" : R"({"t":"account"})"); },
       [](RestWorld& w, int n) {
         return current_tip_url(*w.live) == "https://tips.example/fetch_" + std::to_string(n);
       }},
      {"/api/streamer/widgets", [](RestWorld& w, int) { w.widgets->refresh_wakeup().notify_one(); },
       [](RestWorld& w, int n) {
         return *w.widgets->current() == R"({"locale":"en","slug":"fetch_)" + std::to_string(n) + R"("})";
       }},
  };
  for (const auto& c : cases) {
    std::mutex mu;  // before the world: its service may call the script until the world is gone
    std::condition_variable cv;
    bool open = false;
    // Requests so far, those being answered now, and the highest number answered at once. The
    // service's threads write them under `mu`.
    int fetches = 0, in_flight = 0, most = 0;
    RestWorld w;
    const rt::Duration gap = w.live->timings().refresh_gap;
    std::shared_ptr<WidgetsRefresher> refresher;
    if (c.target.ends_with("widgets")) refresher = run_widgets_refresh(w.live);
    // Numbers each request and holds it until `open` is set. Waiting releases `mu`, so an
    // overlapping request could enter and push `most` to 2. Once open, requests are answered at
    // once.
    w.script = [&](const netkit::RecordedRequest& r) -> std::optional<Reply> {
      if (r.target != c.target) return std::nullopt;
      std::unique_lock l(mu);
      int n = ++fetches;
      most = std::max(most, ++in_flight);
      cv.wait(l, [&] { return open; });
      --in_flight;
      return Reply{200, R"({"slug":"fetch_)" + std::to_string(n) + R"("})"};
    };
    // A slow service: a flood while the first fetch hangs makes exactly one more, a gap after
    // the first began.
    c.ask(w, 0);
    ASSERT_TRUE(w.service.wait_for_requests(1)) << c.target;
    // The baseline is taken while the first fetch hangs, so later differences come from the
    // refresh gap's timer alone.
    const std::size_t timers = w.clock.pending();
    for (int i = 1; i <= 1000; ++i) c.ask(w, i);
    {
      // Set under the mutex the handler waits with, so the wake-up can't slip between its check
      // and its wait.
      std::lock_guard g(mu);
      open = true;
    }
    cv.notify_all();
    // Exactly one timer more than before: the thousand asks left a single second fetch, which
    // waits for the gap to pass. The clock may move only once that timer is armed.
    ASSERT_TRUE(eventually([&] { return c.fetched(w, 1) && w.clock.pending() == timers + 1; })) << c.target;
    EXPECT_EQ(w.service.requests().size(), 1u) << c.target;
    w.clock.advance(gap);
    ASSERT_TRUE(eventually([&] { return c.fetched(w, 2); })) << c.target;
    // 1001 asks, two requests.
    EXPECT_EQ(w.service.requests().size(), 2u) << c.target;
    if (c.target == "/api/streamer") {
      // One event per fetch taken in, not one per notice.
      EXPECT_EQ(w.events->count("streamer-changed"), 2u);
    }

    // A fast one, 1 000 notices over ten refresh gaps: a request per gap at most, one at a time,
    // and the last notice is still followed by a fetch.
    const auto step = gap / 100;
    for (int i = 0; i < 1000; ++i) {
      c.ask(w, i);
      w.clock.advance(step);
    }
    // Gives a fetch still waiting for its gap the time to start.
    w.clock.advance(gap);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard g(mu);
      // The timers are back at the baseline, so no fetch is left waiting, and the newest one has
      // been taken in.
      return c.fetched(w, fetches) && in_flight == 0 && w.clock.pending() == timers;
    })) << c.target;
    std::lock_guard g(mu);
    // Two from the slow part. The clock then moved eleven gaps, the last advance included; one
    // start per gap, counting both ends, makes twelve.
    EXPECT_LE(fetches, 2 + 12) << c.target;
    EXPECT_EQ(most, 1) << c.target;
  }
}

}  // namespace
}  // namespace qb::live::testing
