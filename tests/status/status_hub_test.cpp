/*
 * Tests a hub that keeps one status record and sends it as JSON. Setters change the record, and a
 * real change hands the complete record to an event sink under the name "status"; a snapshot reads
 * the record back. The fixture tests compare snapshots, event counts and payloads after such
 * calls. The minimum version lives in a cell shared with the hub, so a demand can arrive before
 * there is a hub to tell. The last test swaps the capturing sink for a blocking one to check the
 * order of events sent from two threads.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <thread>

#include "log/log.hpp"
#include "status/hub.hpp"
#include "status/semver.hpp"

namespace qb::status {
namespace {

// Compared as one string, so key order counts as much as the values. A key added to the record has
// to be added here and in EveryPartFilledIn. Unset optional fields are written as null, never left
// out.
constexpr const char* kFresh =
    R"({"overlayClients":0,"overlayUrl":"","serverBase":"","remoteUrl":null,"remoteError":null,)"
    R"("twitch":{"state":"off","detail":""},"obs":{"state":"off","detail":""},)"
    R"("streamelements":{"state":"off","detail":""},"streamlabs":{"state":"off","detail":""},)"
    R"("voiceChat":{"state":"off","detail":""},"update":null,"upgradeRequired":null,"obsStreaming":false,)"
    R"("queueLen":0,"playing":[],"bindingRedemptionFor":null,"hotkeyErrors":{},"serverError":null,)"
    R"("overlayAudio":null,"audio":{"outputs":[],"inputs":[],"missing":[],"serverAway":false},"paused":false,"movedAside":[],"launchAtLoginError":null})";

// Members are initialised in the order they are declared, so sink and cell must stay above the hub
// that is built from them. The tests keep their own hold on both, to count events and to make
// demands past the hub.
struct HubFixture : ::testing::Test {
  std::shared_ptr<CapturingEventSink> sink = std::make_shared<CapturingEventSink>();
  MinVersionCell cell;
  StatusHub hub{sink, cell};
};

TEST_F(HubFixture, FreshHubWritesEveryKeyWithDefaults) {
  EXPECT_EQ(to_json(status_snapshot(hub)), kFresh);
  // Neither building a hub nor taking a snapshot counts as a change.
  EXPECT_EQ(sink->count("status"), 0u);
}

TEST(StatusJson, EveryPartFilledIn) {
  Status s;
  s.overlay_clients = 2;
  s.remote_url = "http://10.0.0.5:7840/remote?token=t";
  s.remote_error = "err.remote.noNetwork";
  s.update = UpdateInfo{"0.5.0", "fixes"};
  s.queue_len = 3;
  s.playing = {"a", "b"};
  s.binding_redemption_for = "c1";
  s.server_error = "in use";
  s.overlay_audio = "suspended";
  // The braces fill outputs, inputs and missing in that order, and each device as name, default,
  // virtual: Speakers is the default output, Mic a virtual input.
  s.audio = {{{"Speakers", true, false}}, {{"Mic", false, true}}, {"Gone"}};
  s.paused = true;
  // The fields not set below keep their defaults, which the expected text shows as "", [] or 0,
  // for example "beside":0 and "decided":"".
  MovedAside kept;
  kept.file = "library.json";
  kept.kept = "/d/library.json.corrupt-5";
  kept.cards = 2;
  kept.unreadable = 1;
  kept.earlier = true;
  kept.orphans = 4;
  kept.orphans_added = 1;
  s.moved_aside = {kept};
  s.launch_at_login_error = "writing x.tmp: No space left on device";
  EXPECT_EQ(
      to_json(s),
      R"({"overlayClients":2,"overlayUrl":"","serverBase":"","remoteUrl":"http://10.0.0.5:7840/remote?token=t",)"
      R"("remoteError":"err.remote.noNetwork",)"
      R"("twitch":{"state":"off","detail":""},"obs":{"state":"off","detail":""},)"
      R"("streamelements":{"state":"off","detail":""},"streamlabs":{"state":"off","detail":""},)"
      R"("voiceChat":{"state":"off","detail":""},"update":{"version":"0.5.0","notes":"fixes"},)"
      R"("upgradeRequired":null,"obsStreaming":false,"queueLen":3,"playing":["a","b"],)"
      R"("bindingRedemptionFor":"c1","hotkeyErrors":{},"serverError":"in use","overlayAudio":"suspended",)"
      R"("audio":{"outputs":[{"name":"Speakers","isDefault":true,"isVirtual":false}],)"
      R"("inputs":[{"name":"Mic","isDefault":false,"isVirtual":true}],"missing":["Gone"],"serverAway":false},"paused":true,)"
      R"("movedAside":[{"file":"library.json","kept":"/d/library.json.corrupt-5","recovered":"","reset":[],"fromCopy":[],)"
      R"("cards":2,"beside":0,"unreadable":1,"earlier":true,"decided":"","broughtBack":0,"orphans":4,"orphansAdded":1}],)"
      R"("launchAtLoginError":"writing x.tmp: No space left on device"})");
}

TEST_F(HubFixture, EverySetterCalledTwiceEmitsOnce) {
  std::map<std::string, std::string> hotkeys{{"__panic", "err.hotkey"}};
  // One hub serves the whole table, so a row must differ from what the rows before it left behind.
  // The OBS rows go from error to connecting to connected to error for that reason; two neighbours
  // with equal values would make the second one emit nothing.
  const std::vector<std::pair<const char*, std::function<void()>>> setters = {
      {"overlay clients", [&] { set_overlay_client_states(hub, {"running"}); }},
      {"overlay url", [&] { status_set_overlay_url(hub, "http://127.0.0.1:7840/overlay"); }},
      {"remote url", [&] { status_set_remote_url(hub, "http://192.168.1.2:7840/remote"); }},
      {"update remote url", [&] { status_update_remote_url(hub, std::string("http://10.0.0.1/remote")); }},
      {"remote error", [&] { set_remote_error(hub, std::string("err.remote.noNetwork")); }},
      {"server started", [&] { status_set_server_started(hub, "o", std::nullopt, 7841); }},
      {"server error", [&] { status_set_server_error(hub, "address in use"); }},
      {"clear overlay url", [&] { status_clear_overlay_url(hub); }},
      {"twitch", [&] { status_set_twitch(hub, "connected", "#chan"); }},
      {"obs", [&] { status_set_obs(hub, "error", "err.obsOff"); }},
      {"put obs",
       [&] {
         status_put_obs(hub, {"connecting", ""});
       }},
      {"obs connected", [&] { status_set_obs_connected(hub); }},
      {"obs error", [&] { status_set_obs_error(hub, Error("inner").context("outer")); }},
      {"obs streaming", [&] { status_set_obs_streaming(hub, true); }},
      {"tip source",
       [&] {
         status_set_tip_source(hub, TipProvider::Streamlabs, {"connected", ""});
       }},
      {"voice chat",
       [&] {
         status_set_voice_chat(hub, {"error", "no mic"});
       }},
      {"update",
       [&] {
         status_set_update(hub, UpdateInfo{"1.2.3", "notes"});
       }},
      {"playback",
       [&] {
         status_set_playback(hub, 2, {"a", "b"});
       }},
      {"binding", [&] { status_set_binding_redemption(hub, std::string("card")); }},
      {"clear binding", [&] { status_clear_binding_redemption(hub); }},
      {"paused", [&] { status_set_paused(hub, true); }},
      {"hotkeys", [&] { status_set_hotkey_errors(hub, hotkeys); }},
      {"devices",
       [&] {
         status_set_audio_devices(hub, DeviceList{{{"Speakers", true, false}}, {}, {"Cable"}});
       }},
      {"upgrade", [&] { status_require_upgrade(cell, &hub, "2.0.0"); }},
  };
  for (const auto& [name, set] : setters) {
    SCOPED_TRACE(name);
    // The clearing setters need something to clear.
    status_set_overlay_url(hub, "http://127.0.0.1:1/overlay");
    status_set_binding_redemption(hub, std::string("bound"));
    // Drops the events of the two preparing calls above, so that only the setter under test is
    // counted.
    sink->clear();
    set();
    auto after_first = sink->count("status");
    set();
    EXPECT_EQ(sink->count("status"), after_first) << "second call emitted";
    // Without this, a setter that never emits would pass the comparison above with 0 equal to 0.
    EXPECT_GE(after_first, 1u);
    sink->clear();
  }
}

TEST_F(HubFixture, EventCarriesTheStoredRecord) {
  status_set_playback(hub, 3, {"b", "a"});
  ASSERT_EQ(sink->count("status"), 1u);
  // The payload is the full record as stored, not just the fields that changed.
  EXPECT_EQ(sink->payloads("status")[0], to_json(status_snapshot(hub)));
  // The order of `playing` is part of the record.
  status_set_playback(hub, 3, {"a", "b"});
  EXPECT_EQ(sink->count("status"), 2u);
}

// "running" gives way to every other state, including a text nobody knows such as "weird". The
// cases share a hub, so each call also has to replace the clients of the case before; the empty
// list at the end must bring the audio back to no value.
TEST_F(HubFixture, OverlayAudioIsTheLeastFavourableState) {
  struct Case {
    std::vector<std::string> states;  // ascending client id
    std::uint32_t count;
    std::optional<std::string> audio;
  };
  const Case cases[] = {
      {{"running", "suspended"}, 2, "suspended"},
      {{"suspended", "running"}, 2, "suspended"},
      {{"running", "unavailable"}, 2, "unavailable"},
      {{"closed"}, 1, "closed"},
      {{"closed", "unavailable"}, 2, "unavailable"},  // equal rank: the greater client id
      {{"unavailable", "closed"}, 2, "closed"},
      {{"running", "weird"}, 2, "weird"},
      {{}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    set_overlay_client_states(hub, c.states);
    auto s = status_snapshot(hub);
    EXPECT_EQ(s.overlay_clients, c.count);
    EXPECT_EQ(s.overlay_audio, c.audio);
  }
}

TEST_F(HubFixture, OverlayClientsFromARegistryMapInKeyOrder) {
  // Written with client 2 first, but a std::map is walked by key: "unavailable" for 1, then
  // "closed" for 2. The two rank equally, so client 2 decides and the result is "closed".
  std::map<int, std::string> registry{{2, "closed"}, {1, "unavailable"}};
  status_set_overlay_clients(hub, registry);
  EXPECT_EQ(status_snapshot(hub).overlay_audio, "closed");
}

TEST_F(HubFixture, ServerErrorKeepsTheBaseAndStartClearsTheError) {
  status_set_server_started(hub, "http://127.0.0.1:7840/overlay", "http://192.168.0.5:7840/remote?t=x", 7840);
  // A failure blanks the overlay address and drops the remote one, since nothing answers there
  // now, while the base stays at port 7840. Only the next successful start moves it, here to 7841.
  status_set_server_error(hub, "port 7840 is in use");
  auto s = status_snapshot(hub);
  EXPECT_EQ(s.overlay_url, "");
  EXPECT_EQ(s.remote_url, std::nullopt);
  EXPECT_EQ(s.server_error, "port 7840 is in use");
  EXPECT_EQ(s.server_base, "http://127.0.0.1:7840");
  status_set_server_started(hub, "http://127.0.0.1:7841/overlay", std::nullopt, 7841);
  s = status_snapshot(hub);
  EXPECT_EQ(s.server_error, std::nullopt);
  EXPECT_EQ(s.server_base, "http://127.0.0.1:7841");
}

TEST_F(HubFixture, ObsConnectedKeepsAConnectedDetailAndTheVersionAcrossAFailure) {
  status_set_obs_connected(hub);
  EXPECT_EQ(status_snapshot(hub).obs, (ServiceStatus{"connected", ""}));  // no version seen yet
  status_set_obs(hub, "connected", "OBS 30.1");
  sink->clear();
  status_set_obs_connected(hub);
  EXPECT_EQ(status_snapshot(hub).obs, (ServiceStatus{"connected", "OBS 30.1"}));
  // The detail was already "OBS 30.1", so the record did not change and no event went out.
  EXPECT_EQ(sink->count("status"), 0u);

  status_set_obs_error(hub, Error("timed out").context("connecting").context("obs actions"));
  // Each context goes in front of the text so far, so the one added last is read first.
  EXPECT_EQ(status_snapshot(hub).obs, (ServiceStatus{"error", "obs actions: connecting: timed out"}));
  status_set_obs_connected(hub);
  EXPECT_EQ(status_snapshot(hub).obs, (ServiceStatus{"connected", "OBS 30.1"}));
  // Counted since the clear above: one event for the error and one for the return to connected.
  EXPECT_EQ(sink->count("status"), 2u);
  // An added-overlay note is no version: the version stays the one to come back to.
  status_set_obs(hub, "connected", "obs.added:Main");
  // This failure comes in through the general setter instead of status_set_obs_error; the
  // remembered version must survive that path too.
  status_put_obs(hub, {"error", "err.obs"});
  status_set_obs_connected(hub);
  EXPECT_EQ(status_snapshot(hub).obs, (ServiceStatus{"connected", "OBS 30.1"}));
}

TEST_F(HubFixture, TipSourceChangesOnlyItsProvider) {
  status_set_tip_source(hub, TipProvider::Streamlabs, {"connected", ""});
  EXPECT_EQ(status_snapshot(hub).streamelements, ServiceStatus{});
  status_set_tip_source(hub, TipProvider::StreamElements, {"error", "bad token"});
  auto s = status_snapshot(hub);
  // Checked after the other provider failed, so an error of one must not touch the state of the
  // other.
  EXPECT_EQ(s.streamlabs, (ServiceStatus{"connected", ""}));
  EXPECT_EQ(s.streamelements, (ServiceStatus{"error", "bad token"}));
}

TEST_F(HubFixture, HotkeyErrorsAreWrittenInKeyOrder) {
  // Given out of order on purpose. In the output "__panic" precedes "__pause" because n sorts
  // before u, and "__random:1" follows both.
  status_set_hotkey_errors(hub, {{"__random:1", "err.hotkey"}, {"__pause", "err.hotkey"}, {"__panic", "err.hotkey"}});
  auto json = to_json(status_snapshot(hub));
  EXPECT_NE(json.find(R"("hotkeyErrors":{"__panic":"err.hotkey","__pause":"err.hotkey","__random:1":"err.hotkey"})"),
            std::string::npos)
      << json;
}

TEST_F(HubFixture, TextsAreEscapedAndEmptyUpgradeIsAString) {
  status_set_twitch(hub, "error", "bad \"token\"\n");
  status_require_upgrade(cell, &hub, "");
  auto json = to_json(status_snapshot(hub));
  // In the raw string the backslash and n are two characters, the JSON escape, while the detail
  // set above holds a real line break.
  EXPECT_NE(json.find(R"("twitch":{"state":"error","detail":"bad \"token\"\n"})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("upgradeRequired":"")"), std::string::npos) << json;
}

TEST_F(HubFixture, FailedEmitIsLoggedAndTheRecordStaysUpdated) {
  log::Capture logs;
  sink->fail_with("window gone");
  status_set_paused(hub, true);
  EXPECT_TRUE(logs.contains(log::Level::warn, "emitting status: window gone"));
  EXPECT_TRUE(status_snapshot(hub).paused);
  // The sink works again from here, so a second attempt would get through if the hub made one.
  sink->fail_with(std::nullopt);
  status_set_paused(hub, true);
  EXPECT_EQ(sink->count("status"), 1u);  // unchanged record: not retried
}

TEST_F(HubFixture, MinimumVersionFollowsSemanticOrder) {
  struct Step {
    const char* demand;
    const char* held;
    // A running total, as the sink is not cleared between steps: a demand that does not raise the
    // held version leaves it as it was.
    std::size_t events;
  };
  // 1.10.0 replaces 1.2.0 because the parts compare as numbers; as plain text it would sort lower.
  // The beta ranks below its own release and so changes nothing.
  const Step steps[] = {
      {"1.2.0", "1.2.0", 1},
      {"1.1.0", "1.2.0", 1},
      {"1.10.0", "1.10.0", 2},
      {"1.10.0-beta", "1.10.0", 2},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.demand);
    status_require_upgrade(cell, &hub, st.demand);
    EXPECT_EQ(cell.value(), st.held);
    EXPECT_EQ(status_snapshot(hub).upgrade_required, st.held);
    EXPECT_EQ(sink->count("status"), st.events);
  }
  EXPECT_NE(sink->payloads("status").back().find(R"("upgradeRequired":"1.10.0")"), std::string::npos);
}

// A held text that cannot be parsed never compares as lower (see the "v1.0.0" row in
// CompareVersions), so no later demand displaces "latest". An empty cell does give way to the
// first real version.
TEST(MinVersionCell, EmptyIsReplacedButAnUnparseableTextSticks) {
  MinVersionCell cell;
  cell.demand("");
  cell.demand("0.1.0");
  EXPECT_EQ(cell.value(), "0.1.0");
  MinVersionCell bad;
  bad.demand("latest");
  bad.demand("9.0.0");
  EXPECT_EQ(bad.value(), "latest");
}

TEST_F(HubFixture, DemandBeforeSetupIsPublishedByInitUpgrade) {
  // With no hub to tell, the demand is only kept in the cell and no event is sent.
  status_require_upgrade(cell, nullptr, "3.0.0");
  EXPECT_EQ(sink->count("status"), 0u);
  // The snapshot reads the cell even before the record holds the demand.
  EXPECT_EQ(status_snapshot(hub).upgrade_required, "3.0.0");
  int started = 0;
  status_init_upgrade(hub, [&] { ++started; });
  EXPECT_EQ(started, 1);
  ASSERT_EQ(sink->count("status"), 1u);
  EXPECT_NE(sink->payloads("status")[0].find(R"("upgradeRequired":"3.0.0")"), std::string::npos);
  // The record already holds 3.0.0 by now, so this call sends nothing new but still runs the
  // callback.
  status_init_upgrade(hub, [&] { ++started; });
  EXPECT_EQ(started, 2);  // started whether or not the record changed
  EXPECT_EQ(sink->count("status"), 1u);
}

// The result is true only when the first version is strictly lower. Build parts are ordered too,
// so 1.0.0 is below 1.0.0+build and +2 below +10. The malformed rows face 2.0.0, which looks
// higher, so false there means the text was refused. In the last row the right side is one above
// the largest 64-bit number, and that is refused as well.
TEST(CompareVersions, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool lower;
  };
  const Case cases[] = {
      {"0.4.1", "0.4.1", false},
      {"0.4.1", "0.4.2", true},
      {"0.4.1", "0.10.0", true},
      {"0.4.2", "0.4.1", false},
      {"1.0.0-alpha", "1.0.0", true},
      {"1.0.0", "1.0.0-alpha", false},
      {"1.0.0-alpha", "1.0.0-alpha.1", true},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", true},
      {"1.0.0-beta.2", "1.0.0-beta.11", true},
      {"1.0.0-rc.1", "1.0.0", true},
      {"1.0.0", "1.0.0+build", true},
      {"1.0.0+1", "1.0.0+01", true},
      {"1.0.0+2", "1.0.0+10", true},
      {"v1.0.0", "2.0.0", false},
      {"1.2", "2.0.0", false},
      {"01.0.0", "2.0.0", false},
      {"1.0.0-01", "2.0.0", false},
      {" 1.0.0", "2.0.0", false},
      {"1.0.0-", "2.0.0", false},
      {"18446744073709551615.0.0", "18446744073709551616.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.lower) << c.a << " < " << c.b;
}

}  // namespace
}  // namespace qb::status

namespace qb::status {
namespace {

// A sink whose first emit waits until the test lets it go, as a slow window would.
class HeldSink final : public EventSink {
 public:
  Result<void> emit(std::string_view, std::string payload) override {
    std::unique_lock lk(mu_);
    // Must be read before entered_ is set below. An emit arriving while the first one waits is not
    // held: it would append its payload at once, ahead of the first, and that is exactly the
    // overtaking the test looks for.
    bool first = payloads_.empty() && !entered_;
    entered_ = true;
    cv_.notify_all();
    // Waiting gives up the mutex, so other threads can still emit, release or read payloads. The
    // payload is stored only afterwards, so payloads_ lists events in the order they finished.
    if (first) cv_.wait(lk, [&] { return released_; });
    payloads_.push_back(std::move(payload));
    return {};
  }
  Result<void> emit_to(std::string_view, std::string_view e, std::string p) override { return emit(e, std::move(p)); }
  void wait_entered() {
    std::unique_lock lk(mu_);
    // entered_ is never reset, so this returns at once if the emit began earlier.
    cv_.wait(lk, [&] { return entered_; });
  }
  void release() {
    std::lock_guard g(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> payloads() {
    std::lock_guard g(mu_);
    return payloads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false;
  std::vector<std::string> payloads_;
};

TEST(StatusOrder, ALaterRecordIsNeverOvertakenByAnEarlierOne) {
  auto sink = std::make_shared<HeldSink>();
  MinVersionCell cell;
  StatusHub hub{sink, cell};
  std::thread first([&] { status_set_paused(hub, true); });
  // Makes sure the paused event is the one being held before the second thread starts.
  sink->wait_entered();
  // On a thread of its own because the call may have to wait behind the held emit; on the test's
  // thread, release() might then never be reached.
  std::thread second([&] { status_set_playback(hub, 2, {"p1"}); });
  // The second record is stored while the first is still on its way out.
  while (status_snapshot(hub).queue_len != 2) std::this_thread::yield();
  sink->release();
  first.join();
  second.join();
  auto sent = sink->payloads();
  ASSERT_FALSE(sent.empty());
  // How many events were sent is left open. What counts is that the last one matches the final
  // record, with both the pause and the queue of 2.
  EXPECT_EQ(sent.back(), to_json(status_snapshot(hub)));

  hub.detach_sink();
  // A real change, from true to false, which an attached hub would have sent.
  status_set_paused(hub, false);
  EXPECT_EQ(sink->payloads().size(), sent.size()) << "nothing leaves a detached hub";
}

}  // namespace
}  // namespace qb::status
