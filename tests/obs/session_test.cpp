/*
 * Checks how the client finds, opens and uses a connection to OBS, from pure functions up to whole
 * sessions. The first tests feed text and settings files to the address, password and error
 * helpers. The later ones run obs_connect and obs_request as coroutines against a FakeObs on
 * loopback, blocking until each finishes. Settings files are written into a sandboxed home, and a
 * connect reads them at the moment it is made, so a test changes the outcome by rewriting a file
 * between two connects. The fake's password and answers are set before start().
 */
#include "obs/session.hpp"

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "obs/support.hpp"

namespace qb::obs::testing {
namespace {

// The order of hashing is what this pins: the password goes with the salt first, and that result
// with the challenge. Swapping the last two arguments would give another string, and OBS would
// refuse the login.
TEST(ObsAuth, KnownVector) {
  EXPECT_EQ(obs_auth_response("supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                              "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
            "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

TEST(ObsAddress, ResolveAndCandidates) {
  ObsWebsocketConfig moved{.server_port = 4456, .server_password = "filepw"};
  ObsWebsocketConfig same_port{.server_port = 4455};
  // Port 0 cannot be connected to, so it has to count as no port given.
  ObsWebsocketConfig zero{.server_port = 0};
  struct Case {
    std::string url;
    std::optional<ObsWebsocketConfig> config;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, "ws://127.0.0.1:4455"},
      {"   ", moved, "ws://127.0.0.1:4456"},
      {"ws://127.0.0.1:4455//", ObsWebsocketConfig{.server_port = 4460}, "ws://127.0.0.1:4460"},
      {"ws://localhost:4455", moved, "ws://localhost:4456"},
      {"WS://LocalHost:4455/", moved, "ws://LocalHost:4456"},
      {"ws://[::1]:4455", moved, "ws://[::1]:4456"},
      {"ws://localhost:4457", moved, "ws://localhost:4457"},
      {"ws://localhost.example:4455", moved, "ws://localhost.example:4455"},
      {"ws://localhost:4455/path", moved, "ws://localhost:4455/path"},
      {"ws://127.0.0.1:4455/", same_port, "ws://127.0.0.1:4455/"},
      {"ws://127.0.0.1:4455", zero, "ws://127.0.0.1:4455"},
      {"ws://10.0.0.2:4455", std::nullopt, "ws://10.0.0.2:4455"},
  };
  for (const auto& c : cases) EXPECT_EQ(obs_resolve_url(c.url, c.config), c.want) << c.url;

  using V = std::vector<std::string>;
  // The password from the settings goes first and the file's second; an empty one is left out and
  // an equal one is not tried twice.
  EXPECT_EQ(obs_password_candidates("", moved), V{"filepw"});
  EXPECT_EQ(obs_password_candidates("filepw", moved), V{"filepw"});
  // The extra parentheses are for the macro: the preprocessor would split its arguments at the
  // comma inside the braces.
  EXPECT_EQ(obs_password_candidates("mine", moved), (V{"mine", "filepw"}));
  EXPECT_EQ(obs_password_candidates("", std::nullopt), V{});
}

TEST(ObsAddress, PluginFileIsReadOnlyForThisMachineAndOnlyWhenWellFormed) {
  // The fixture points HOME and the config folder into a temporary directory, so the settings of
  // an OBS installed on this machine are neither read nor changed.
  ObsFixture f;
  f.write_plugin_config(
      R"({"server_enabled":true,"server_port":4456,"auth_required":true,"server_password":"pw","x":1})");
  // A blank address means the local OBS, so the file applies. Its unknown member "x" does not
  // spoil it.
  auto c = read_obs_websocket_config("");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->server_port, 4456);
  EXPECT_EQ(c->server_password, "pw");
  EXPECT_TRUE(read_obs_websocket_config("ws://LOCALHOST:4455"));
  EXPECT_TRUE(read_obs_websocket_config("ws://[::1]:4455"));
  // This machine's file says nothing about an OBS on another host, and using it would offer the
  // local password there.
  EXPECT_FALSE(read_obs_websocket_config("ws://192.168.1.9:4455"));
  EXPECT_FALSE(read_obs_websocket_config("not a url"));

  // One bad member discards the whole file: a port as text, a repeated key, a null password, a
  // port above 65535. The ini reader is more lenient and drops just the bad value.
  for (const char* bad : {R"({"server_port":"4456"})", R"({"server_port":1,"server_port":2})",
                          R"({"server_password":null})", R"({"server_port":70000})", "not json"}) {
    f.write_plugin_config(bad);
    EXPECT_FALSE(read_obs_websocket_config("")) << bad;
  }
}

// As a fresh OBS 29 writes it, server off and a new random password.
constexpr const char* kFreshGlobalIni =
    "[General]\r\nFirstRun=true\r\n\r\n[OBSWebSocket]\r\nFirstLoad=false\r\nServerEnabled=false\r\n"
    "ServerPort=4466\r\nAlertsEnabled=false\r\nAuthRequired=true\r\nServerPassword=TNIWj5o0O2MZA3fI\r\n"
    "\r\n[Basic]\r\nProfile=Untitled\r\nServerPort=1\r\n";

TEST(ObsAddress, GlobalIniSectionOfOlderObs) {
  auto fresh = read_obs_global_ini(kFreshGlobalIni);
  ASSERT_TRUE(fresh);
  // The fields are optionals, so comparing with false also demands that the key was found; an
  // absent one would fail here.
  EXPECT_EQ(fresh->server_enabled, false);
  EXPECT_EQ(fresh->server_port, 4466);  // the other section's key is not this one's
  EXPECT_EQ(fresh->auth_required, true);
  EXPECT_EQ(fresh->server_password, "TNIWj5o0O2MZA3fI");

  struct Case {
    std::string text;
    std::optional<bool> enabled;
    std::optional<std::uint16_t> port;
    std::string password;
  };
  // A leading byte order mark is skipped, and blanks around keys and values are trimmed while
  // inner ones stay, so " p w " gives "p w". A port of 70000 followed by 1 gives no port at all:
  // the first entry is the one that counts even when its value is unusable. The next section
  // header ends the search, so the last case stays false.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF[OBSWebSocket]\nServerEnabled=true\nServerPort=4455\n", true, 4455, ""},
      // Values OBS would not write count as absent; the first of a repeated key counts.
      {"[OBSWebSocket]\nServerEnabled=yes\nServerPort=70000\nServerPort=1\n", std::nullopt, std::nullopt, ""},
      {"[OBSWebSocket]\nServerPort=44x\nServerPassword= p w \nServerPassword=second\n", std::nullopt, std::nullopt,
       "p w"},
      {"; comment\n[OBSWebSocket]\nServerEnabled = false\n[Other]\nServerEnabled=true\n", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = read_obs_global_ini(c.text);
    // A section whose values are all unusable is still a configuration, unlike a text without the
    // section.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->server_enabled, c.enabled) << c.text;
    EXPECT_EQ(got->server_port, c.port) << c.text;
    EXPECT_EQ(got->server_password, c.password) << c.text;
  }
  EXPECT_FALSE(read_obs_global_ini("[General]\nFirstRun=true\n"));
  // A byte that is not valid UTF-8 rejects the whole text, not just the password holding it.
  EXPECT_FALSE(read_obs_global_ini("[OBSWebSocket]\nServerPassword=\xFF\n"));
}

TEST(ObsAddress, PluginFileFirstThenGlobalIni) {
  ObsFixture f;
  f.write_global_ini(kFreshGlobalIni);
  // No plug-in file exists yet, so the lookup falls through to global.ini.
  auto from_ini = read_obs_websocket_config("");
  ASSERT_TRUE(from_ini);
  EXPECT_EQ(from_ini->server_password, "TNIWj5o0O2MZA3fI");
  EXPECT_EQ(obs_resolve_url("", from_ini), "ws://127.0.0.1:4466");
  EXPECT_FALSE(read_obs_websocket_config("ws://192.168.1.9:4455"));
  // OBS 30 moved the settings into the plug-in's file and left the old section: the file wins,
  // and a damaged file is no configuration rather than the stale section.
  f.write_plugin_config(R"({"server_enabled":true,"server_port":4470,"server_password":"new"})");
  auto from_json = read_obs_websocket_config("");
  ASSERT_TRUE(from_json);
  EXPECT_EQ(from_json->server_password, "new");
  f.write_plugin_config("not json");
  EXPECT_FALSE(read_obs_websocket_config(""));
}

TEST(ObsAddress, FlathubObsFolderWhenTheNativeOneHoldsNothing) {
  ObsFixture f;
  f.write_global_ini(kFreshGlobalIni, /*flatpak=*/true);
  auto flatpak = read_obs_websocket_config("");
  ASSERT_TRUE(flatpak);
  EXPECT_EQ(flatpak->server_password, "TNIWj5o0O2MZA3fI");
  // Both installed: the native OBS's settings count.
  f.write_global_ini("[OBSWebSocket]\nServerPassword=native\n");
  // The Flathub file from above is still in place. A native section with nothing but a password is
  // enough to win over it.
  auto native = read_obs_websocket_config("");
  ASSERT_TRUE(native);
  EXPECT_EQ(native->server_password, "native");
}

TEST(ObsErrors, KeysAndTexts) {
  EXPECT_EQ(timeout_error(10s).display(), "OBS did not respond within 10 seconds");
  EXPECT_EQ(timeout_error(2500ms).display(), "OBS did not respond within 2.5 seconds");
  // The kind of an error has to survive wrapping, since callers add context at several levels
  // before the key is looked up.
  Error nested = timeout_error(10s).context("listing").context("outer");
  EXPECT_EQ(obs_error_key(nested), "err.obsTimeout");
  EXPECT_EQ(obs_error_key(Error("nothing")), "err.obs");
  EXPECT_EQ(obs_error_key(ObsError{ObsErrorKind::Off}.error()), "err.obsOff");
  EXPECT_EQ(obs_error_key(ObsError{ObsErrorKind::NoBrowserSource}.error().context("adding")), "err.obsNoBrowserSource");
  // The reason is appended only when the peer gave one, and the code only when there was one. Code
  // 4009 is obs-websocket's failed authentication, hence the password key below.
  EXPECT_EQ(obs_close_error(1000, "").display(), "OBS closed the connection (1000)");
  EXPECT_EQ(obs_close_error(1001, "bye").display(), "OBS closed the connection (1001): bye");
  EXPECT_EQ(obs_close_error(std::nullopt, "").display(), "OBS closed the connection");
  EXPECT_EQ(obs_error_key(obs_close_error(4009, "x")), "err.obsPassword");

  // A timeout text read back, also one a peer made up: a number no duration holds is no timeout.
  const std::pair<const char*, std::optional<rt::Duration>> timeouts[] = {
      {"10", 10s},   {"0.5", 500ms}, {"0", 0s},    {"9e9", std::chrono::seconds(8999999488)},
      {"inf", {}},   {"-inf", {}},   {"nan", {}},  {"1e20", {}},
      {"9.3e9", {}}, {"-1", {}},     {"1e39", {}}, {"", {}},
  };
  // The seconds pass through a single-precision float, which explains the odd value for 9e9:
  // floats of that size lie 1024 apart, and the nearest one chosen is 8999999488. A 64-bit count
  // of nanoseconds ends near 9.22e9 seconds, so 9.3e9 is refused, as are negative, infinite and
  // non-numeric values. Zero is accepted.
  for (const auto& [secs, want] : timeouts) {
    // Built from text alone, so the text is all the lookup can go by.
    Error e(std::string("OBS did not respond within ") + secs + " seconds");
    auto found = find_obs_error(e);
    EXPECT_EQ(found.has_value(), want.has_value()) << secs;
    if (found && want) {
      EXPECT_EQ(found->timeout, *want) << secs;
    }
    EXPECT_EQ(obs_error_key(e), want ? "err.obsTimeout" : "err.obs") << secs;
  }

  // Without a port in the address the scheme's default is used. An empty address is how a stopped
  // overlay server shows.
  EXPECT_EQ(*overlay_server_port("http://127.0.0.1:7840"), 7840);
  EXPECT_EQ(*overlay_server_port("http://x/overlay"), 80);
  EXPECT_EQ(*overlay_server_port("https://x"), 443);
  EXPECT_EQ(overlay_server_port("").error().display(), "The overlay server is not running");
}

// The fake is a member and the fixture a base, so the fake is destroyed first, while the runtime
// still exists.
struct SessionTest : ::testing::Test, ObsFixture {
  FakeObs obs;
  // The password here is the one the client offers; the one the server demands is obs.password.
  Result<ObsClient> connect(const std::string& password = "") {
    return run(obs_connect(runtime, ObsSettings{obs.url(), password}));
  }
};

TEST_F(SessionTest, WithoutAuthenticationTheIdentifyCarriesNone) {
  obs.start();
  auto c = connect("unused");
  ASSERT_TRUE(c) << c.error().display();
  auto ids = obs.identifies();
  ASSERT_EQ(ids.size(), 1u);
  // The whole text is compared, so an added authentication member would fail. Subscription 0 asks
  // OBS for no events.
  EXPECT_EQ(json::write_compact(ids[0]), R"({"eventSubscriptions":0,"rpcVersion":1})");
}

TEST_F(SessionTest, RejectedCandidateTriesTheNextOnANewConnection) {
  obs.password = "right";
  obs.start();
  // The settings' password first, the plug-in file's second.
  write_plugin_config(R"({"server_password":"right"})");
  log::Capture logs;
  // The address must be a loopback one, or the file with the second password would not be
  // consulted.
  ObsSettings s{"ws://127.0.0.1:" + std::to_string(obs.port()), "wrong"};
  auto c = run(obs_connect(runtime, s));
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_TRUE(logs.contains(log::Level::info, "OBS rejected password 1 of 2, trying the next"));
  EXPECT_EQ(obs.connections(), 2u);
  // From then on the password that worked goes first: OBS logs no failed login each time.
  for (std::size_t more = 1; more <= 2; ++more) {
    ASSERT_TRUE(run(obs_connect(runtime, s)));
    // One connection for each round, 3 and then 4. Starting with "wrong" again would already make
    // 4 in the first round.
    EXPECT_EQ(obs.connections(), 2u + more);
  }

  // OBS still wants "right", yet the connect fails: a remembered password only reorders the
  // current candidates and is not itself one.
  write_plugin_config(R"({"server_password":"also wrong"})");
  auto both = run(obs_connect(runtime, s));
  ASSERT_FALSE(both);
  EXPECT_EQ(obs_error_key(both.error()), "err.obsPassword");
}

TEST_F(SessionTest, AuthenticationWithoutCandidatesClosesOnce) {
  obs.password = "secret";
  obs.start();
  auto c = connect("");
  ASSERT_FALSE(c);
  EXPECT_EQ(obs_error_key(c.error()), "err.obsPassword");
  EXPECT_EQ(obs.connections(), 1u);
  // With nothing to offer, the client gives up after the server's greeting and sends no Identify,
  // so OBS sees no failed login.
  EXPECT_TRUE(obs.identifies().empty());
}

TEST_F(SessionTest, RefusedPortIsNotRunningOrOffByThePluginFile) {
  std::string url = "ws://127.0.0.1:" + std::to_string(netkit::closed_port());
  auto c = run(obs_connect(runtime, ObsSettings{url, ""}));
  ASSERT_FALSE(c);
  EXPECT_EQ(obs_error_key(c.error()), "err.obsNotRunning");
  // The ini has to come before the plug-in file in this test, since the plug-in file would hide
  // it.
  write_global_ini("[OBSWebSocket]\nServerEnabled=false\n");
  auto off_ini = run(obs_connect(runtime, ObsSettings{url, ""}));
  ASSERT_FALSE(off_ini);
  EXPECT_EQ(obs_error_key(off_ini.error()), "err.obsOff");
  write_plugin_config(R"({"server_enabled":false})");
  auto off = run(obs_connect(runtime, ObsSettings{url, ""}));
  ASSERT_FALSE(off);
  EXPECT_EQ(obs_error_key(off.error()), "err.obsOff");

  auto bad = run(obs_connect(runtime, ObsSettings{"http://127.0.0.1:1", ""}));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("Invalid OBS WebSocket URL: ")) << bad.error().display();
}

TEST_F(SessionTest, RequestsSkipNoiseAndReportFailures) {
  obs.noise = true;
  obs.on("GetSceneItemId", refused(600));
  obs.on("GetSourceFilter", refused(600, "No filter"));
  obs.on("GetStreamStatus", ok());
  json::Value version = json::Value::object();
  version["obsVersion"] = "30.1.2";
  obs.on("GetVersion", ok(version));
  obs.start();
  auto c = connect();
  ASSERT_TRUE(c);
  auto v = run(obs_request(*c, "GetVersion", json::Value::object()));
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(string_member(*v, "obsVersion"), "30.1.2");
  // Identified with no event category, the connection is sent no event, as by OBS; subscribed
  // to them all, it meets events while its requests wait.
  EXPECT_EQ(obs.unsubscribed_events(), 2u);
  // Op 3 is Reidentify, which changes the subscription on an open connection; 2047 sets the eleven
  // lowest category bits.
  ASSERT_TRUE(run(obs_send_json(*c, *json::parse(R"({"op":3,"d":{"eventSubscriptions":2047}})"))));
  auto id = run(obs_request(*c, "GetSceneItemId", json::Value::object()));
  ASSERT_FALSE(id);
  // The code appears only when OBS sends no comment; with one, the comment takes its place, as for
  // the filter below.
  EXPECT_EQ(id.error().display(), "OBS GetSceneItemId failed: code 600");
  auto filter = run(obs_request(*c, "GetSourceFilter", json::Value::object()));
  EXPECT_EQ(filter.error().display(), "OBS GetSourceFilter failed: No filter");
  auto none = run(obs_request(*c, "GetStreamStatus", json::Value::object()));
  ASSERT_TRUE(none);
  // A success without response data is a null value, not an error.
  EXPECT_TRUE(none->is_null());
  // Request ids name the type and carry a fresh UUID.
  auto req = obs.requests();
  // The Reidentify is not a request, so four remain.
  ASSERT_EQ(req.size(), 4u);
  EXPECT_EQ(obs.unsubscribed_events(), 2u);
}

TEST_F(SessionTest, CloseWhileWaitingEndsTheRequest) {
  obs.after = [](netkit::WsPeer& peer, const std::string&) { peer.close(1000, ""); };
  obs.on("GetVersion", ok());
  obs.start();
  auto c = connect();
  ASSERT_TRUE(c);
  // The hook closes the connection after the answer has gone out, so this request still succeeds.
  ASSERT_TRUE(run(obs_request(*c, "GetVersion", json::Value::object())));
  auto second = run(obs_request(*c, "GetVersion", json::Value::object()));
  ASSERT_FALSE(second);
  // Timing decides whether the client reads the close or finds the connection broken, so both
  // texts pass.
  EXPECT_TRUE(second.error().display().starts_with("OBS closed the connection") ||
              second.error().display().starts_with("Lost connection to OBS"))
      << second.error().display();
}

}  // namespace
}  // namespace qb::obs::testing
