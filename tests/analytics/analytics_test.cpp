/*
 * Follows an analytics event from the catalogue that admits it, through the recorder that queues
 * it in a file, to the sender that posts it in batches to a local HTTP server. The sender tests
 * fill the queue, flush, and compare what the server received with what the queue kept. `World`
 * fixes the directory, the clock and the options, so that signals can be compared as literal text.
 * The exit flush and the daily snapshot also run against a real store in a temporary directory.
 */
#include "analytics/analytics.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "analytics/catalogue.hpp"
#include "analytics/summaries.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "netkit/netkit.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "testing/temp.hpp"

namespace qb::analytics {
namespace {

namespace fs = std::filesystem;

// Dereferences the parse result unchecked, so the text must be valid JSON.
json::Value obj(std::string_view text) { return *json::parse(text); }

// Many rows sit in pairs on the two sides of a rule: step 9 passes while 10, 3.5 and -1 fail. A
// refusal covers the name, a missing property, an extra one and a bad value alike.
TEST(Catalogue, AcceptsExactlyTheListedEvents) {
  struct Case {
    const char* event;
    const char* props;
    bool ok;
  } cases[] = {
      {"card.deleted", "{}", true},
      {"card.deleted", R"({"x":1})", false},
      {"meme.played", R"({"source":"hotkey","kind":"media","live":"false"})", true},
      {"meme.played", R"({"source":"hotkey","kind":"video","live":true})", false},
      {"meme.played", R"({"source":"hotkey","kind":"media"})", false},
      {"onboarding.step", R"({"step":9})", true},
      {"onboarding.step", R"({"step":10})", false},
      {"onboarding.step", R"({"step":3.5})", false},
      {"onboarding.step", R"({"step":-1})", false},
      {"stream.ended", R"({"reason":"ended","durationMin":123456789})", true},
      {"pack.installed", R"({"pack":"starter_pack-2"})", true},
      {"pack.installed", R"({"pack":"Starter"})", false},
      {"pack.installed", R"({"pack":"a.b"})", false},
      {"pack.installed", R"({"pack":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", false},
      {"update.installed", R"({"from":"0.4.1","to":"1.2.0-beta.1"})", true},
      {"update.installed", R"({"from":"0.4.1","to":"1.2.0+b"})", false},
      {"update.installed", R"({"from":"0.4.1","to":"1234567890123456789012345"})", false},
      {"settings.changed", R"({"key":"stage.tipLinkQr","value":true})", true},
      {"settings.changed", R"({"key":"language","value":"xx"})", false},
      {"settings.changed", R"({"key":"overlayPort","value":true})", false},
      {"view.opened", R"({"view":"settings.tts"})", false},
      {"app.launched", R"({"osVersion":12,"os":"linux","arch":"x86_64","locale":"de"})", true},
      {"no.such", "{}", false},
  };
  // The event and its properties are printed on failure, as all rows share one test.
  for (const auto& c : cases) {
    EXPECT_EQ(catalogue_accepts(c.event, obj(c.props).as_object()), c.ok) << c.event << " " << c.props;
  }
  // `tipsEnabled` is given as the string "true" and the other flags as real booleans: both forms
  // must pass.
  auto snap = obj(R"({"cards":999999,"ownCards":0,"hotkeyCards":0,"chatCards":0,"pointsCards":0,"packs":0,
    "obsMode":"none","twitchConnected":false,"tipsEnabled":"true","creditOn":false,"language":"en"})");
  EXPECT_TRUE(catalogue_accepts("usage.snapshot", snap.as_object()));
  // Only this field changes between the two checks, so the refusal can come from it alone: 999999
  // is accepted, 1000000 is not.
  snap["cards"] = 1000000;
  EXPECT_FALSE(catalogue_accepts("usage.snapshot", snap.as_object()));
}

// Members are destroyed in reverse order, so the runtime goes before the directory that holds the
// queue file.
struct World {
  testing::TempDir dir;
  rt::Runtime runtime{1, 2};
  AnalyticsOptions options(std::string endpoint = "http://127.0.0.1:9/v2/") {
    AnalyticsOptions o;
    o.app_id = "00000000-0000-4000-8000-000000000000";
    o.endpoint = std::move(endpoint);
    // A fixed time lets the expected `receivedAt` be written out literally.
    o.now_utc = [] { return std::string("2026-01-02T03:04:05+00:00"); };
    return o;
  }
  // Does not read an existing queue file: a test that wrote one calls `load_queue` itself.
  // Onboarded is the default because a flush sends nothing before it.
  std::shared_ptr<Analytics> make(std::string endpoint = "http://127.0.0.1:9/v2/", bool onboarded = true) {
    return std::make_shared<Analytics>(runtime, options(std::move(endpoint)), dir / "analytics-queue.json", "install-1",
                                       true, onboarded);
  }
};

// Of three records only the first is queued: the second has no object for its properties, and the
// third names a source that the catalogue refuses.
TEST(Recorder, QueuesTheSignalWithSortedKeysAndStringBooleans) {
  World w;
  auto a = w.make();
  a->record("meme.played", obj(R"({"source":"hotkey","kind":"media","live":true})"));
  a->record("meme.played", json::Value());  // not an object
  a->record("card.added", obj(R"({"from":"nowhere"})"));
  // Read straight after `record`, with no flush or wait, so the file must be written by the time
  // `record` returns.
  auto file = testing::read_file(w.dir / "analytics-queue.json");
  // The user and session ids are taken from the recorder, as the test does not set them. The
  // boolean `live` must come out as the string "true".
  EXPECT_EQ(file, R"([{"appID":"00000000-0000-4000-8000-000000000000","clientUser":")" + a->client_user() +
                      R"(","isTestMode":false,"payload":{"appVersion":"0.4.1","kind":"media","live":"true",)"
                      R"("platform":"Linux","source":"hotkey"},"receivedAt":"2026-01-02T03:04:05+00:00",)"
                      R"("sessionID":")" +
                      a->session_id() + R"(","type":"meme.played"}])");
  EXPECT_EQ(a->client_user().size(), 64u);
}

TEST(Recorder, KeepsTheNewest200AndOptOutDeletesTheFile) {
  World w;
  auto a = w.make();
  // One more than the queue holds. Steps run 0 to 9 over and over, so once the oldest is dropped
  // the front must be step 1.
  for (int i = 0; i < 201; ++i) {
    json::Value p = json::Value::object();
    p["step"] = i % 10;
    a->record("onboarding.step", std::move(p));
  }
  auto q = a->queued();
  ASSERT_EQ(q.size(), 200u);
  EXPECT_EQ(q.front()["payload"]["step"], json::Value(1));  // the first (step 0) was dropped
  a->set_enabled(false);
  EXPECT_FALSE(fs::exists(w.dir / "analytics-queue.json"));
  // The catalogue accepts this event, so only the opt-out can keep it from the queue.
  a->record("card.deleted", json::Value::object());
  EXPECT_TRUE(a->queued().empty());
}

// Of the entries 0 to 249 the last 200 stay, so the front is 50. Plain numbers serve as entries
// because loading keeps them as they are.
TEST(Recorder, LoadsAQueueFileCutToItsNewest200) {
  World w;
  json::Value arr = json::Value::array();
  for (int i = 0; i < 250; ++i) arr.push_back(json::Value(i));
  std::ofstream(w.dir / "analytics-queue.json") << json::to_compact(arr);
  auto a = w.make();
  a->load_queue();
  auto q = a->queued();
  ASSERT_EQ(q.size(), 200u);
  EXPECT_EQ(q.front(), json::Value(50));
}

// `durationMin` numbers the events in the order recorded, so a test can tell which one leads a
// batch.
void fill(Analytics& a, int n) {
  for (int i = 0; i < n; ++i) {
    json::Value p = json::Value::object();
    p["reason"] = "ended";
    p["durationMin"] = i;
    a.record("stream.ended", std::move(p));
  }
}

TEST(Sender, SendsBatchesOf50AndTreats422AsTaken) {
  World w;
  std::atomic<int> replies{0};
  // Only the second request is answered 422. Were its batch kept, it would be sent again and the
  // sizes would not be 50, 50 and 20.
  netkit::HttpServer ingest([&](netkit::HttpExchange& ex) { ex.respond(replies++ == 1 ? 422 : 200); });
  auto a = w.make(ingest.url("/v2/"));
  fill(*a, 120);
  // The 120 events need three requests; the fourth flush finds the queue empty and must send
  // nothing.
  for (int i = 0; i < 4; ++i) a->flush();
  auto reqs = ingest.requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& r : reqs) {
    sizes.push_back(json::parse(r.body)->as_array().size());
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.method, "POST");
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  // The oldest events go first.
  EXPECT_EQ(json::parse(reqs[0].body)->as_array().front()["payload"]["durationMin"], json::Value(0));
  EXPECT_TRUE(a->queued().empty());
  EXPECT_FALSE(fs::exists(w.dir / "analytics-queue.json"));
}

TEST(Sender, KeepsTheBatchOnOtherAnswersAndUntilOnboarded) {
  // Each status gets a fresh world and server, so the one request and the ten kept events belong
  // to it alone.
  for (unsigned status : {400u, 429u, 500u}) {
    World w;
    netkit::HttpServer ingest([&](netkit::HttpExchange& ex) { ex.respond(status); });
    auto a = w.make(ingest.url("/v2/"));
    fill(*a, 10);
    a->flush();
    EXPECT_EQ(ingest.requests().size(), 1u);
    EXPECT_EQ(a->queued().size(), 10u) << status;
  }
  World w;
  netkit::HttpServer ingest([&](netkit::HttpExchange& ex) { ex.respond(200); });
  // Events are recorded before onboarding too, but held: the first flush sends none, and the one
  // after `set_onboarded` sends them.
  auto a = w.make(ingest.url("/v2/"), /*onboarded=*/false);
  fill(*a, 3);
  a->flush();
  EXPECT_TRUE(ingest.requests().empty());
  a->set_onboarded(true);
  a->flush();
  EXPECT_TRUE(a->queued().empty());
}

TEST(Sender, ExitFlushGivesUpOnASilentIngestAndKeepsTheQueue) {
  testing::TempDir data;
  auto store = store::store_open(data.path());
  ASSERT_TRUE(store);
  netkit::HttpServer ingest([](netkit::HttpExchange& ex) { ex.hold(); });
  World w;
  auto opts = w.options(ingest.url("/v2/"));
  // With the server never answering, a day-long request limit leaves the 300 ms given to
  // `flush_at_exit` as what ends the wait.
  opts.request_limit = std::chrono::hours(24);  // only the exit cap can end the wait
  auto s = store::store_get_settings(**store);
  // Saved before `analytics_init`, which is given the store but no onboarded flag of its own; a
  // sender not onboarded would make no request.
  s.onboarded = true;
  ASSERT_TRUE(store::store_update_settings(**store, s));
  auto a = analytics_init(w.runtime, **store, data.path(), opts);
  ASSERT_TRUE(a);
  fill(*a, 5);
  flush_at_exit(w.runtime, std::chrono::milliseconds(300));
  // Shows that the flush did reach the server, so the queue was kept after a real attempt.
  ASSERT_TRUE(ingest.wait_for_requests(1));
  // app.firstLaunch plus the five.
  EXPECT_EQ(json::parse(testing::read_file(data / "analytics-queue.json"))->as_array().size(), 6u);
  EXPECT_EQ(store::store_get_settings(**store).analytics_install.size(), 36u);
}

TEST(Summaries, ReadsTheDistributionVersion) {
  // Either kind of quote and outer spaces are stripped, an empty value counts as none, and the key
  // must match from the start of its line.
  const std::pair<std::string_view, std::optional<std::string>> kTexts[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"},
      {"NAME=Ubuntu\nVERSION_ID='22.04'", "22.04"},
      {"VERSION_ID=  2024.1  \n", "2024.1"},
      {"ID=arch\nBUILD_ID=rolling\n", std::nullopt},  // rolling releases have no version
      {"VERSION_ID=\"\"\n", std::nullopt},
      {"MY_VERSION_ID=7\n", std::nullopt},
  };
  for (const auto& [text, want] : kTexts) EXPECT_EQ(os_release_version_of(text), want) << text;

  // The number is what stands before the first dot: "22.04" gives 22. Anything else gives 0: other
  // characters, a sign, nothing before the dot, or a number too large, as 2024 already is.
  const std::pair<std::optional<std::string_view>, unsigned> kNumbers[] = {
      {"12", 12},       {"22.04", 22},  {"2024.1", 0},
      {"999", 999},     {"rolling", 0}, {"-5", 0},
      {".5", 0},        {"12a", 0},     {"99999999999999999999999", 0},
      {std::nullopt, 0}};
  for (const auto& [version, want] : kNumbers) EXPECT_EQ(os_version_of(version), want) << version.value_or("none");
}

}  // namespace
}  // namespace qb::analytics

namespace qb::analytics {
namespace {

TEST(Summaries, SnapshotOncePerDayWithTheLibraryCounts) {
  testing::TempDir data;
  auto store = store::store_open(data.path());
  ASSERT_TRUE(store);
  // Three cards that differ in what they count for: the one licensed from a pack is not an own
  // card, which leaves two; the blank hotkey counts as none; the channel points trigger makes one
  // points card.
  Item pack, found, plain;
  pack.name = "p";
  pack.license = LicenseInfo{"pack", "", "CC0", ""};
  found.name = "f";
  found.license = LicenseInfo{"freesound", "", "CC0", ""};
  found.hotkey = "  ";
  plain.name = "x";
  plain.triggers.push_back(trigger::ChannelPoints{});
  for (auto* c : {&pack, &found, &plain}) ASSERT_TRUE(store::store_save_item(**store, *c));
  AppState state;
  state.store = *store;
  state.status = std::make_shared<status::StatusHub>(std::make_shared<status::CapturingEventSink>());
  World w;
  auto a = w.make();
  auto date = data / "analytics-snapshot";
  // The trailing newline makes the stored date differ from today's, so the first step still takes
  // a snapshot and rewrites the file without it. The second step then finds an exact match and
  // does nothing.
  std::ofstream(date) << "2026-01-02\n";
  EXPECT_TRUE(usage_snapshot_step(*a, state, date, "2026-01-02", data / "no-packs"));
  EXPECT_EQ(testing::read_file(date), "2026-01-02");
  EXPECT_FALSE(usage_snapshot_step(*a, state, date, "2026-01-02", data / "no-packs"));
  auto q = a->queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(json::to_compact(q[0]["payload"]),
            R"({"appVersion":"0.4.1","cards":3,"chatCards":0,"creditOn":"false","hotkeyCards":0,"language":"en",)"
            R"("obsMode":"none","ownCards":2,"packs":0,"platform":"Linux","pointsCards":1,"tipsEnabled":"false",)"
            R"("twitchConnected":"false"})");
  a->set_enabled(false);
  // A new day, but analytics are off: the date file must stay as it was, so that the day is not
  // marked as done.
  EXPECT_FALSE(usage_snapshot_step(*a, state, date, "2026-01-03", data / "no-packs"));
  EXPECT_EQ(testing::read_file(date), "2026-01-02");
}

}  // namespace
}  // namespace qb::analytics
