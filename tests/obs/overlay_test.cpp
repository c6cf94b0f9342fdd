/*
 * Tests how the overlay's URL is recognised and resized, how its problems and stale card names are
 * worked out, and how setup, check and target listing talk to OBS. The first tests call plain
 * functions with literal values and need no connection. The others script a fake OBS request by
 * request, start it, point the settings at its URL and then run one operation to its result. Where
 * an operation needs the overlay's address, it takes it from the status hub, so the test must
 * publish one first. Results are judged by the returned value, the published status and the
 * requests the fake OBS recorded.
 */
#include "obs/overlay.hpp"

#include <gtest/gtest.h>

#include "obs/actions.hpp"
#include "obs/session.hpp"
#include "obs/support.hpp"

namespace qb::obs::testing {
namespace {

TEST(OverlayUrls, LocalRules) {
  for (const char* yes : {"http://127.0.0.1:7840/overlay", " http://127.0.0.1:7840/overlay/ ",
                          "http://LOCALHOST:7840/overlay?w=1080&h=1920", "https://192.168.1.20:7840/overlay",
                          "http://10.0.0.5:7840/overlay", "http://172.31.255.1:7840/overlay",
                          "http://169.254.3.4:7840/overlay", "http://[::1]:7840/overlay"})
    EXPECT_TRUE(is_local_url(yes, 7840)) << yes;
  // Several rows sit just past an edge: 172.32 follows the private range, 169.253 precedes
  // link-local 169.254, and port 7841 is one off. An IPv6 link-local host is refused although its
  // IPv4 counterpart passes. The path must be the overlay itself, so "/overlay.js" does not match
  // by prefix.
  for (const char* no :
       {"http://172.32.0.1:7840/overlay", "http://169.253.0.1:7840/overlay", "http://[fe80::1]:7840/overlay",
        "http://example.com:7840/overlay", "http://127.0.0.1:7841/overlay", "http://127.0.0.1:7840/overlay.js",
        "http://127.0.0.1:7840/widget/goal", "ws://127.0.0.1:7840/overlay", "not a url"})
    EXPECT_FALSE(is_local_url(no, 7840)) << no;
  // A URL without a port has the default port of http, so it matches only a server on 80.
  EXPECT_TRUE(is_local_url("http://127.0.0.1/overlay", 80));

  EXPECT_EQ(overlay_url_with_size("http://127.0.0.1:7840/overlay?w=1080&h=1920", 1920, 1080),
            "http://127.0.0.1:7840/overlay?w=1920&h=1080");
  // A key already there is rewritten in its place, a missing one is appended, and other keys stay:
  // w=5 becomes w=1920, h=1080 is added, a=1 is kept.
  EXPECT_EQ(overlay_url_with_size("http://127.0.0.1:7840/overlay?a=1&w=5", 1920, 1080),
            "http://127.0.0.1:7840/overlay?a=1&w=1920&h=1080");
  // Text that is no URL comes back unchanged instead of gaining a query.
  EXPECT_EQ(overlay_url_with_size("no url", 1, 2), "no url");
  // The result carries the key's number, not just its presence. Zero and non-numeric text count as
  // no size at all.
  EXPECT_EQ(url_has_query_key("http://h/overlay?w=1080&h=1920", 'w'), 1080.0);
  EXPECT_FALSE(url_has_query_key("http://h/overlay?w=0", 'w'));
  EXPECT_FALSE(url_has_query_key("http://h/overlay?w=ab", 'w'));
}

TEST(OverlayCheck, Problems) {
  // Without a source the four flags mean nothing: all are passed as true, yet the JSON shows them
  // false and lists the missing source as the only problem.
  auto none = overlay_problems({}, true, true, true, true);
  EXPECT_EQ(
      overlay_check_json(none),
      R"({"sources":[],"inProgram":false,"audioToObs":false,"muted":false,"shutdownWhenHidden":false,"problems":["No Quibbet browser source in OBS — use Add to OBS"],"staleNames":[],"browserSource":true})");
  // The first two flags are problems when false, the last two when true, so this call raises all
  // four.
  auto all = overlay_problems({"Quibbet"}, false, false, true, true);
  // Has to stop the test on a mismatch, since the next line indexes into the list.
  ASSERT_EQ(all.problems.size(), 4u);
  EXPECT_EQ(all.problems[1], "\"Control audio via OBS\" is off: viewers won't hear memes");
  EXPECT_TRUE(overlay_problems({"Quibbet"}, true, true, false, false).problems.empty());
}

// The name is derived from the id, so id "b" appears as "Card b" in the expected results below.
Item card_with(std::string id, std::vector<ObsAction> actions) {
  Item c;
  c.id = id;
  c.name = "Card " + id;
  c.obs_actions = std::move(actions);
  return c;
}

// A name is stale where OBS lacks it now: the scene of a switch or a visibility, the source in
// that scene, a filter's source in any scene, the filter on it. Each once per card.
TEST(OverlayCheck, StaleNamesAreWhatTheCardsNameAndObsLacks) {
  using obs_action::FilterEnabled;
  using obs_action::SourceVisibility;
  using obs_action::SwitchScene;
  // Nested as scenes, their sources, and each source's filters. Cam exists only in Main and
  // Backdrop only in BRB, which lets a case name a real source in the wrong scene.
  const ObsTargets obs{{{"Main", {{"Cam", {"Blur"}}, {"Logo", {}}}}, {"BRB", {{"Backdrop", {}}}}}};
  struct Case {
    ObsAction action;
    std::vector<std::string> stale;  // kind, name
  };
  // Only the outermost missing name is reported: with scene "Gone" absent its source Cam is not
  // listed as well, and with "Webcam" absent its filter Blur is not.
  const std::vector<Case> cases = {
      {SwitchScene{"BRB", true}, {}},
      {SwitchScene{"Be right back", true}, {"scene", "Be right back"}},
      {SwitchScene{"brb", true}, {"scene", "brb"}},  // OBS's names are case-sensitive
      {SourceVisibility{"Main", "Cam", true, true}, {}},
      {SourceVisibility{"BRB", "Cam", true, true}, {"source", "Cam"}},  // in another scene only
      {SourceVisibility{"Gone", "Cam", true, true}, {"scene", "Gone"}},
      {FilterEnabled{"Cam", "Blur", true, true}, {}},
      {FilterEnabled{"Cam", "Sharpen", true, true}, {"filter", "Sharpen"}},
      {FilterEnabled{"Webcam", "Blur", true, true}, {"source", "Webcam"}},
  };
  for (const auto& c : cases) {
    // The card carries the same action twice, so a result with a single entry also proves that
    // repeats are dropped.
    auto got = stale_obs_names({card_with("a", {c.action, c.action})}, obs);
    std::vector<std::string> flat;
    // Flattened to kind, name, kind, name so that it compares directly with the expected list; a
    // second entry would make it four strings long.
    for (const auto& g : got) flat.insert(flat.end(), {g.kind, g.name});
    EXPECT_EQ(flat, c.stale) << describe_obs_action(c.action);
    for (const auto& g : got) EXPECT_EQ(g.item_name, "Card a");
  }
}

// Scripts the answers that adding an overlay needs, for a landscape canvas of 1920x1080 with Main
// as the program scene. The fake is not started here: each test adds its own answers, then starts
// it and passes its URL to set_obs.
struct OverlayTest : ::testing::Test, ObsFixture {
  FakeObs obs;
  void SetUp() override {
    json::Value scene = json::Value::object();
    scene["currentProgramSceneName"] = "Main";  // OBS 29 sends no "sceneName" here
    obs.on("GetCurrentProgramScene", ok(scene));
    json::Value video = json::Value::object();
    video["baseWidth"] = 1920;
    video["baseHeight"] = 1080;
    obs.on("GetVideoSettings", ok(video));
    obs.on("CreateInput", ok());
    obs.on("SetInputMute", ok());
    json::Value vol = json::Value::object();
    // The check takes this level as muted even when the input's mute flag is off, and the setup is
    // expected to raise it.
    vol["inputVolumeDb"] = -60.0;
    obs.on("GetInputVolume", ok(vol));
    obs.on("SetInputVolume", ok());
    // Setup is still expected to succeed with this refused, so a failure to set the monitor type
    // must not fail the whole operation.
    obs.on("SetInputAudioMonitorType", refused(500));
  }
  // Publishes the overlay's address as a running server would. Without it, adding the overlay ends
  // in err.portInUse before OBS is contacted.
  void server_at(std::string url) { status::status_set_server_started(*hub, std::move(url), std::nullopt, 7840); }
};

TEST_F(OverlayTest, SetupCreatesExactlyTheOverlayInput) {
  json::Value inputs = json::Value::object();
  inputs["inputs"] = json::Value::array();
  obs.on("GetInputList", ok(inputs));
  obs.start();
  set_obs(obs.url());
  // The published size is portrait while the canvas is landscape: the created input must follow
  // the canvas, in its URL as well as in its width and height.
  server_at("http://127.0.0.1:7840/overlay?w=1080&h=1920");
  auto r = run(obs_add_overlay(context()));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "Main");
  EXPECT_EQ(status::status_snapshot(*hub).obs.detail, "obs.added:Main");
  std::optional<Received> create;
  for (const auto& q : obs.requests())
    if (q.type == "CreateInput") create = q;
  ASSERT_TRUE(create);
  // The whole request is compared as text, so an added, missing or changed setting fails here too.
  EXPECT_EQ(
      json::write_compact(create->data),
      R"({"inputKind":"browser_source","inputName":"Quibbet","inputSettings":{"css":"","height":1080,"reroute_audio":true,"shutdown":false,"url":"http://127.0.0.1:7840/overlay?w=1920&h=1080","width":1920},"sceneItemEnabled":true,"sceneName":"Main"})");
  auto types = obs.request_types();
  EXPECT_NE(std::find(types.begin(), types.end(), "SetInputVolume"), types.end());  // -60 dB lifted
}

// Debian's own OBS package comes without the Browser source: adding one can only fail (OBS
// answers 605), and the connection is not to blame.
TEST_F(OverlayTest, ObsWithoutTheBrowserSourceIsToldAsSuchAndStaysConnected) {
  json::Value inputs = json::Value::object();
  inputs["inputs"] = json::Value::array();
  obs.on("GetInputList", ok(inputs));
  json::Value kinds = json::Value::object();
  // The list has no browser_source, and that alone must decide the outcome: the CreateInput
  // refusal scripted below is never reached, as the count at the end shows.
  for (const char* k : {"image_source", "color_source_v3", "ffmpeg_source"}) kinds["inputKinds"].push_back(k);
  obs.on("GetInputKindList", ok(kinds));
  obs.on("CreateInput", refused(605, "Your specified input kind is not supported by OBS."));
  obs.on("GetInputDefaultSettings", refused(605));
  obs.start();
  set_obs(obs.url());
  server_at("http://127.0.0.1:7840/overlay");
  // Set by hand so that the comparisons after the add and after the check can show that neither
  // replaces a connected status with an error.
  status::status_set_obs(*hub, status::kStateConnected, "OBS 29.0.2");
  auto added = run(obs_add_overlay(context()));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display(), "err.obsNoBrowserSource");
  EXPECT_EQ(status::status_snapshot(*hub).obs, (status::ServiceStatus{"connected", "OBS 29.0.2"}));
  // The check says why, and still names what the cards give that OBS does not have.
  json::Value scenes = json::Value::object();
  scenes["scenes"].push_back(*json::parse(R"({"sceneName":"Main","sceneIndex":0})"));
  obs.on("GetSceneList", ok(scenes));
  obs.on("GetSceneItemList", ok(*json::parse(R"({"sceneItems":[]})")));
  const std::vector<Item> cards = {card_with("b", {obs_action::SwitchScene{"BRB", true}})};
  auto checked = run(obs_check_overlay(context(), cards));
  ASSERT_TRUE(checked) << checked.error().display();
  EXPECT_EQ(
      overlay_check_json(*checked),
      R"({"sources":[],"inProgram":false,"audioToObs":false,"muted":false,"shutdownWhenHidden":false,"problems":["This OBS has no Browser source; OBS from obsproject.com or Flathub includes it"],"staleNames":[{"itemId":"b","itemName":"Card b","kind":"scene","name":"BRB"}],"browserSource":false})");
  EXPECT_EQ(status::status_snapshot(*hub).obs, (status::ServiceStatus{"connected", "OBS 29.0.2"}));
  auto types = obs.request_types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "CreateInput"), 0);
}

TEST_F(OverlayTest, SetupWithoutServerAndSilentObs) {
  obs.answer = false;
  obs.start();
  set_obs(obs.url());
  // No address has been published yet, so this fails first and opens no connection, as the count
  // of 0 confirms.
  auto r = run(obs_add_overlay(context()));
  EXPECT_EQ(r.error().display(), "err.portInUse");
  EXPECT_EQ(obs.connections(), 0u);
  server_at("http://127.0.0.1:7840/overlay");
  auto ctx = context();
  // Shortens the limit on this copy of the context, so the silent OBS costs 200 ms per call.
  // Adding reports the timeout as a key, the check as a sentence with the limit in seconds, 0.2.
  ctx.timings.operation = 200ms;
  EXPECT_EQ(run(obs_add_overlay(ctx)).error().display(), "err.obsTimeout");
  EXPECT_EQ(run(obs_check_overlay(ctx)).error().display(), "OBS did not respond within 0.2 seconds");
}

TEST_F(OverlayTest, CheckReadsSourcesDefaultsAndTheProgramScene) {
  json::Value inputs = json::Value::object();
  for (const char* n : {"Other", "Overlay"}) {
    json::Value e = json::Value::object();
    e["inputName"] = n;
    inputs["inputs"].push_back(e);
  }
  obs.on("GetInputList", ok(inputs));
  // Answers by input name: only "Overlay" has the local overlay URL. The check must therefore find
  // its source by URL, since the input is not called "Quibbet".
  obs.handlers["GetInputSettings"] = [](const json::Value& q) {
    json::Value d = json::Value::object();
    bool overlay = string_member(q, "inputName") == "Overlay";
    d["inputSettings"]["url"] = overlay ? "http://127.0.0.1:7840/overlay" : "https://example.com";
    if (overlay) d["inputSettings"]["shutdown"] = true;
    return ok(d);
  };
  json::Value defaults = json::Value::object();
  // The input's own settings leave reroute_audio out, so its value has to come from these
  // defaults.
  defaults["defaultInputSettings"]["reroute_audio"] = true;
  obs.on("GetInputDefaultSettings", ok(defaults));
  json::Value unmuted = json::Value::object();
  unmuted["inputMuted"] = false;
  obs.on("GetInputMute", ok(unmuted));
  json::Value items = json::Value::object();
  json::Value hidden = json::Value::object();
  hidden["sourceName"] = "Overlay";
  // The source is in the program scene but switched off, which must count as not being in the
  // program.
  hidden["sceneItemEnabled"] = false;
  items["sceneItems"].push_back(hidden);
  obs.on("GetSceneItemList", ok(items));
  json::Value scenes = json::Value::object();
  scenes["scenes"].push_back(*json::parse(R"({"sceneName":"Main","sceneIndex":0})"));
  obs.on("GetSceneList", ok(scenes));
  obs.on("GetSourceFilterList", ok(json::Value::object()));
  obs.start();
  set_obs(obs.url());
  server_at("http://127.0.0.1:7840/overlay");
  // The cards are checked against OBS's lists too: a scene renamed in OBS is named.
  const std::vector<Item> cards = {card_with("a", {obs_action::SwitchScene{"Main", true}}),
                                   card_with("b", {obs_action::SwitchScene{"BRB", true}})};
  auto r = run(obs_check_overlay(context(), cards));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->sources, std::vector<std::string>{"Overlay"});
  EXPECT_FALSE(r->in_program);
  EXPECT_TRUE(r->audio_to_obs);  // from the defaults
  EXPECT_TRUE(r->muted);         // -60 dB
  EXPECT_TRUE(r->shutdown_when_hidden);
  // Three, not four: hidden in the program, muted and shut down when hidden are problems, while
  // the audio setting is fine.
  EXPECT_EQ(r->problems.size(), 3u);
  EXPECT_NE(
      overlay_check_json(*r).find(R"("staleNames":[{"itemId":"b","itemName":"Card b","kind":"scene","name":"BRB"}])"),
      std::string::npos)
      << overlay_check_json(*r);
}

// OBS lists scenes and scene items bottom first; the editor shows them as OBS's own lists do.
TEST_F(OverlayTest, TargetsListScenesAndSourcesInReverseWithFiltersAskedOnce) {
  json::Value scenes = json::Value::object();
  int index = 0;
  for (const char* n : {"A", "B"}) {
    json::Value e = json::Value::object();
    // A gets index 0 and B index 1, and the expected result lists B first.
    e["sceneIndex"] = index++;
    e["sceneName"] = n;
    scenes["scenes"].push_back(e);
  }
  scenes["currentProgramSceneName"] = "B";
  scenes["currentPreviewSceneName"] = json::Value();
  obs.on("GetSceneList", ok(scenes));
  obs.handlers["GetSceneItemList"] = [](const json::Value& q) {
    json::Value d = json::Value::object();
    // Scene A answers Cam, then Mic, which come out as Mic, Cam. For B the second item must not
    // show up: its expected list has Cam alone.
    for (const char* n : {"Cam", string_member(q, "sceneName") == "A" ? "Mic" : ""}) {
      json::Value e = json::Value::object();
      e["sourceName"] = n;
      d["sceneItems"].push_back(e);
    }
    return ok(d);
  };
  json::Value filters = json::Value::object();
  json::Value blur = json::Value::object();
  blur["filterName"] = "Blur";
  filters["filters"].push_back(blur);
  obs.on("GetSourceFilterList", ok(filters));
  obs.start();
  set_obs(obs.url());
  auto r = run(obs_targets(context()));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(
      *r,
      R"({"scenes":[{"name":"B","sources":[{"name":"Cam","filters":["Blur"]}]},{"name":"A","sources":[{"name":"Mic","filters":["Blur"]},{"name":"Cam","filters":["Blur"]}]}]})");
  auto types = obs.request_types();
  // Cam is in both scenes, so three listed sources need only two filter requests, one for Cam and
  // one for Mic.
  EXPECT_EQ(std::count(types.begin(), types.end(), "GetSourceFilterList"), 2);
}

}  // namespace
}  // namespace qb::obs::testing
