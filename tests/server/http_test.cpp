// Pages, media trees, cross-origin rules and the local play API over real loopback HTTP.

#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>

#include "log/log.hpp"
#include "server/assets.hpp"
#include "support.hpp"
#include "testing/temp.hpp"

namespace qb::server::testing {
namespace {

// Runs a server on a loopback port for each test and checks the status, headers and body of real
// HTTP answers. The fixture fills a small card library and starts the harness. Tests then send
// requests through get, or through call when the method matters. The answers come from state the
// test shares with the running server: h.services holds the cards and folders, h.plays records
// plays and stops and holds the pause state. Tests change that state between requests, so the
// order of steps within a test counts.
class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cards are built to collide: c1 and c2 have the same name apart from case, and the third
    // card's id is that name in capitals. The two flags are sound and visual, so c1 has only
    // sound, c2 only a visual, the third both and c4 neither.
    h.services->cards = {
        {"c1", "Air Horn", "📯", "yellow", {"loud", "horn"}, true, false},
        {"c2", "air horn", "", "pink", {}, false, true},
        {"AIR HORN", "Other", "", "sky", {}, true, true},
        {"c4", "Caption only", "", "tan", {}, false, false},
    };
    port = h.start();
    // A fatal failure in SetUp keeps the test body from running, so no test sends requests to port
    // 0.
    ASSERT_NE(port, 0);
  }
  HttpResult call(std::string method, std::string target,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpCall c;
    c.method = std::move(method);
    c.target = std::move(target);
    c.headers = std::move(headers);
    return http_call(port, c);
  }
  Harness h;
  std::uint16_t port = 0;
};

TEST_F(Http, CompiledInPagesAndRouting) {
  auto page = get(port, "/overlay");
  ASSERT_EQ(page.status, 200u);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("cache-control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(page.body, std::string(*find_page_asset("overlay.html")));

  auto head = call("HEAD", "/overlay");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-type"), "text/html; charset=utf-8");
  // HEAD announces the length of the body GET would send, while its own body stays empty.
  EXPECT_EQ(head.header("content-length"), std::to_string(page.body.size()));
  EXPECT_TRUE(head.body.empty());

  EXPECT_EQ(get(port, "/overlay.js").header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(get(port, "/text-effects.css").header("content-type"), "text/css; charset=utf-8");
  // Paths match exactly: a trailing slash, another case, an empty card id or a second segment each
  // miss the route. The empty body sets this 404 apart from that of an unknown card, which carries
  // a JSON error.
  for (const char* missing : {"/overlay/", "/Overlay", "/nothing", "/api/play/", "/api/play/a/b"}) {
    auto r = get(port, missing);
    EXPECT_EQ(r.status, 404u) << missing;
    EXPECT_TRUE(r.body.empty()) << missing;
  }
  auto del = call("DELETE", "/overlay");
  EXPECT_EQ(del.status, 405u);
  EXPECT_EQ(del.header("allow"), "GET,HEAD");
}

TEST_F(Http, MediaTreeServesFilesWithRangesAndRefusesEscapes) {
  std::string bytes(1000, 'x');
  // The repeating alphabet makes a slice cut at a wrong offset visible: byte 0 is 'a', while byte
  // 990 is 'c', as 990 % 26 is 2. A run of one letter would match at any offset.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  qb::testing::write_file(h.services->media / "clip.mp3", bytes);
  // This is the file the escaping paths below aim at; its word "secret" is what their answers are
  // searched for.
  qb::testing::write_file(h.dir / "settings.json", "{\"secret\":1}");
  std::filesystem::create_directories(h.services->media / "sub");
  qb::testing::write_file(h.services->media / "sub" / "b.svg", "<svg/>");

  auto full = get(port, "/media/clip.mp3");
  ASSERT_EQ(full.status, 200u);
  EXPECT_EQ(full.body, bytes);
  EXPECT_EQ(full.header("content-type"), "audio/mpeg");
  EXPECT_EQ(full.header("accept-ranges"), "bytes");
  // The sandbox policy keeps a media file opened as a document, such as an SVG, from running
  // scripts.
  EXPECT_EQ(full.header("content-security-policy"), "sandbox");
  EXPECT_EQ(full.header("x-content-type-options"), "nosniff");
  EXPECT_FALSE(full.has("cache-control"));
  ASSERT_TRUE(full.has("last-modified"));
  EXPECT_EQ(get(port, "/media/sub/b.svg").header("content-type"), "image/svg+xml");

  // Both ends of a range are included, so 0-99 is 100 bytes. In the next request "-10" means the
  // last ten bytes, 990 to 999.
  auto part = get(port, "/media/clip.mp3", {{"range", "bytes=0-99"}});
  EXPECT_EQ(part.status, 206u);
  EXPECT_EQ(part.body, bytes.substr(0, 100));
  EXPECT_EQ(part.header("content-range"), "bytes 0-99/1000");
  EXPECT_EQ(get(port, "/media/clip.mp3", {{"range", "bytes=-10"}}).body, bytes.substr(990));
  // Offset 5000 lies past the 1000 bytes. The next request asks for two ranges at once, which gets
  // the same 416 and no multipart answer.
  EXPECT_EQ(get(port, "/media/clip.mp3", {{"range", "bytes=5000-"}}).status, 416u);
  EXPECT_EQ(get(port, "/media/clip.mp3", {{"range", "bytes=0-1,5-6"}}).status, 416u);
  // Sending back the server's own date means "unchanged since then", hence 304. The next line's
  // date of 2001 is older than the file just written, so that precondition fails with 412.
  EXPECT_EQ(get(port, "/media/clip.mp3", {{"if-modified-since", full.header("last-modified")}}).status, 304u);
  EXPECT_EQ(get(port, "/media/clip.mp3", {{"if-unmodified-since", "Mon, 01 Jan 2001 00:00:00 GMT"}}).status, 412u);

  // Encoded separators, backslashes, NUL bytes, a drive prefix, an absolute path, folders, a
  // missing file and a byte that is not UTF-8 all get the same 404, so the status does not tell
  // which check refused the path.
  for (const char* bad : {"/media/..%2Fsettings.json", "/media/%2e%2e/settings.json", "/media/../settings.json",
                          "/media/sub/..%5C..%5Csettings.json", "/media/a%5C..%5Cb", "/media/%00", "/media/clip.mp3%00",
                          "/media/C:clip.mp3", "/media/%2Fetc%2Fpasswd", "/media", "/media/", "/media/sub",
                          "/media/missing.png", "/media/%ff"}) {
    auto r = get(port, bad);
    EXPECT_EQ(r.status, 404u) << bad;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << bad;
  }
  // A single dot and a doubled slash do not leave the tree, and the path still leads to sub/b.svg.
  EXPECT_EQ(get(port, "/media/./sub//b.svg").status, 200u);

  auto post = call("POST", "/media/clip.mp3");
  EXPECT_EQ(post.status, 405u);
  EXPECT_EQ(post.header("allow"), "GET,HEAD");

  // An origin includes the port, so the server's own must be built from the port it got. Port 1 on
  // the same host, further down, counts as foreign and gets no allow header.
  std::string own = "http://localhost:" + std::to_string(port);
  auto pre = call("OPTIONS", "/media/clip.mp3", {{"origin", own}});
  EXPECT_EQ(pre.status, 200u);
  EXPECT_EQ(pre.header("access-control-allow-origin"), own);
  EXPECT_EQ(pre.header("access-control-allow-methods"), "GET");
  auto other = call("OPTIONS", "/media/clip.mp3", {{"origin", "http://localhost:1"}});
  EXPECT_FALSE(other.has("access-control-allow-origin"));
  EXPECT_EQ(get(port, "/media/clip.mp3", {{"origin", own}}).header("access-control-allow-origin"), own);
}

TEST_F(Http, LargeMediaFileIsStreamed) {
  // 50 MB through the server: the body arrives whole and the answer is a streamed file.
  std::string chunk(1 << 20, 'q');
  {
    // The inner block closes the stream, so the whole file is on disk before the first request.
    std::ofstream out(h.services->media / "big.webm", std::ios::binary);
    for (int i = 0; i < 50; ++i) out << chunk;
  }
  // 50 chunks of 1,048,576 bytes make 52,428,800, so a range from 52,428,700 leaves exactly the
  // last 100.
  auto r = get(port, "/media/big.webm", {{"range", "bytes=52428700-"}});
  EXPECT_EQ(r.status, 206u);
  EXPECT_EQ(r.body, std::string(100, 'q'));
  EXPECT_EQ(get(port, "/media/big.webm").body.size(), 50u << 20);
}

TEST(HttpPacks, PackMediaOnlyWhenThePacksFolderResolves) {
  // The capture must exist before the harness starts, or an error logged during the start would be
  // missed.
  log::Capture logs;
  {
    Harness h;
    auto port = h.start();
    EXPECT_EQ(get(port, "/packs/media/a.mp3").status, 404u);
    EXPECT_EQ(logs.count(log::Level::error, "pack media not served: no resource folder"), 1u);
  }
  Harness h;
  h.services->packs = h.dir / "packs";
  std::filesystem::create_directories(h.dir / "packs" / "media");
  qb::testing::write_file(h.dir / "packs" / "media" / "a.mp3", "abc");
  auto port = h.start();
  auto r = get(port, "/packs/media/a.mp3");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "abc");
  EXPECT_EQ(r.header("content-security-policy"), "sandbox");
  // The encoded path climbs two levels out of packs/media and must be refused like an escape from
  // the media tree.
  EXPECT_EQ(get(port, "/packs/media/..%2F..%2Fmedia").status, 404u);
}

TEST_F(Http, ItemsStatusAndCors) {
  auto items = get(port, "/api/items");
  ASSERT_EQ(items.status, 200u);
  EXPECT_EQ(items.header("content-type"), "application/json");
  EXPECT_EQ(items.header("access-control-allow-origin"), "*");
  std::string first =
      R"([{"id":"c1","name":"Air Horn","emoji":"📯","color":"yellow","tags":["loud","horn"],"hasSound":true,)"
      R"("hasVisual":false},)";
  // Only the start of the body is compared, up to the comma after the first card. That fixes the
  // key order and shows that c1 leads the list.
  EXPECT_EQ(items.body.substr(0, first.size()), first);
  EXPECT_EQ(get(port, "/api/status").body, R"({"ok":true,"paused":false})");

  auto pre = call("OPTIONS", "/api/items", {{"origin", "https://deck.example"}});
  EXPECT_EQ(pre.status, 200u);
  // The API allows any origin with "*", where the media tree repeats only the server's own origin.
  EXPECT_EQ(pre.header("access-control-allow-origin"), "*");
  EXPECT_EQ(pre.header("access-control-allow-methods"), "GET");
  EXPECT_EQ(pre.header("access-control-allow-headers"), "x-trune-token");
  EXPECT_TRUE(pre.body.empty());

  auto post = call("POST", "/api/items");
  EXPECT_EQ(post.status, 405u);
  EXPECT_EQ(post.header("allow"), "GET,HEAD");

  // The server reads the cards anew for this request, and an empty library gives an empty array.
  h.services->cards.clear();
  EXPECT_EQ(get(port, "/api/items").body, "[]");
}

// Every API route under every method, and paths next to them that are no route: the preflight
// and the refusals reach no handler, and only a route's own methods run it.
TEST_F(Http, EveryApiRouteUnderEveryMethod) {
  struct Route {
    std::string target;
    std::string allow;  // the methods of a 405
    bool acts;          // a run shows as a play or a stop
  } routes[] = {
      {"/api/items", "GET,HEAD", false},       {"/api/status", "GET,HEAD", false},
      {"/api/play/c1", "GET,HEAD,POST", true}, {"/api/random", "GET,HEAD,POST", true},
      {"/api/stop", "GET,HEAD,POST", true},    {"/api/pause", "GET,HEAD,POST", false},
      {"/api/resume", "GET,HEAD,POST", false},
  };
  // Plays and stops are summed so that one difference shows whether a handler ran. Pause and
  // resume change neither count, which is why their routes have acts set to false.
  auto acts = [&] { return h.plays->plays().size() + static_cast<std::size_t>(h.plays->stops()); };
  for (const auto& route : routes) {
    for (std::string method : {"GET", "HEAD", "POST", "OPTIONS", "PUT"}) {
      const std::string what = method + " " + route.target;
      // GET and HEAD are taken by every route in the table, POST only where the allow list ends
      // with it, and PUT by none.
      const bool takes = method == "GET" || method == "HEAD" || (method == "POST" && route.allow.ends_with("POST"));
      const auto before = acts();
      auto r = call(method, route.target);
      EXPECT_EQ(r.header("access-control-allow-origin"), "*") << what;
      if (method == "OPTIONS") {
        EXPECT_EQ(r.status, 200u) << what;
        EXPECT_EQ(r.header("access-control-allow-methods"), "GET") << what;
        EXPECT_EQ(r.header("access-control-allow-headers"), "x-trune-token") << what;
        EXPECT_FALSE(r.has("allow")) << what;
      } else if (takes) {
        EXPECT_EQ(r.status, 200u) << what;
        EXPECT_EQ(r.header("content-type"), "application/json") << what;
        EXPECT_EQ(r.body.empty(), method == "HEAD") << what;
        EXPECT_FALSE(r.has("allow")) << what;
      } else {
        EXPECT_EQ(r.status, 405u) << what;
        EXPECT_EQ(r.header("allow"), route.allow) << what;
        EXPECT_TRUE(r.body.empty()) << what;
      }
      // HEAD runs the handler as GET does, so a HEAD on a play route counts as one play; OPTIONS
      // and PUT must leave the count as it was.
      EXPECT_EQ(acts() - before, takes && route.acts ? 1u : 0u) << what;
    }
  }
  // On a path that is no route even OPTIONS gets a 404, without the cross-origin header that real
  // routes send with refusals too.
  for (const char* target : {"/api/nothing", "/api/items/", "/api/Status", "/api/play/", "/api/play/c1/", "/api"}) {
    for (std::string method : {"GET", "HEAD", "POST", "OPTIONS", "PUT"}) {
      const std::string what = method + " " + target;
      auto r = call(method, target);
      EXPECT_EQ(r.status, 404u) << what;
      EXPECT_TRUE(r.body.empty()) << what;
      EXPECT_FALSE(r.has("allow")) << what;
      EXPECT_FALSE(r.has("access-control-allow-origin")) << what;
    }
  }
}

// Copying a large library takes long: the card list is made on the pool, so the network thread
// answers the pause state meanwhile.
TEST_F(Http, TheCardListIsMadeOffTheNetworkThread) {
  // The hook runs on a server thread while the test runs on its own, so the list of names needs a
  // lock.
  std::mutex mu;
  std::vector<std::string> threads;
  h.services->on_library = [&] {
    // Linux limits a thread name to 16 bytes with its terminator, so "quibbet-net" fits without
    // being cut.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard g(mu);
    threads.emplace_back(name);
  };
  for (int i = 0; i < 2; ++i) ASSERT_EQ(get(port, "/api/items").status, 200u);
  std::lock_guard g(mu);
  // Two entries show that the second request read the library again, so both reads have their
  // thread checked.
  ASSERT_EQ(threads.size(), 2u);
  for (const auto& t : threads) EXPECT_NE(t, "quibbet-net");
}

TEST_F(Http, PlayByIdOrName) {
  struct Case {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string id;
    plays::ApiPlaySource source;
  } cases[] = {
      {"GET", "/api/play/c1", {}, "c1", plays::ApiSource{}},
      {"POST", "/api/play/c1", {{"x-trune-remote", "1"}}, "c1", plays::RemoteSource{}},
      {"GET", "/api/play/%20%20air%20HORN%20", {{"x-trune-remote", "true"}}, "c1", plays::ApiSource{}},
      {"GET", "/api/play/AIR%20HORN", {{"x-trune-remote", "01"}}, "AIR HORN", plays::ApiSource{}},
      {"HEAD", "/api/play/c2", {}, "c2", plays::ApiSource{}},
  };
  // An exact id wins: "AIR HORN" plays the third card although c1's name matches too. "  air HORN
  // " is no id, so it is trimmed and lower-cased, fits both c1 and c2, and the first in the
  // library plays. Only the header value "1" marks a remote play; "true" and "01" stay plain API
  // plays.
  for (const auto& c : cases) {
    // The recorder keeps plays from earlier cases, so each case checks for growth by one.
    auto before = h.plays->plays().size();
    auto r = call(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, 200u) << c.target;
    if (c.method != "HEAD") EXPECT_EQ(r.body, R"({"outcome":"played"})") << c.target;
    else EXPECT_TRUE(r.body.empty());
    auto plays = h.plays->plays();
    ASSERT_EQ(plays.size(), before + 1) << c.target;
    EXPECT_EQ(plays.back().id, c.id) << c.target;
    EXPECT_EQ(plays.back().source, c.source) << c.target;
  }
  auto unknown = get(port, "/api/play/%20nope");
  EXPECT_EQ(unknown.status, 404u);
  // The error repeats the decoded text untrimmed, hence two spaces before "nope".
  EXPECT_EQ(unknown.body, R"({"error":"unknown item:  nope"})");

  h.plays->outcome = "paused";
  EXPECT_EQ(get(port, "/api/play/c1").body, R"({"outcome":"paused"})");

  // The card goes away while it plays: it was looked up once, and plays as it was found.
  h.plays->on_play = [&] { h.services->cards.erase(h.services->cards.begin()); };
  // The outcome is still "paused" from the setting above; the point here is that the erased card
  // is answered and recorded as c1.
  EXPECT_EQ(get(port, "/api/play/c1").body, R"({"outcome":"paused"})");
  EXPECT_EQ(h.plays->plays().back().id, "c1");
}

TEST_F(Http, RandomStopPause) {
  EXPECT_EQ(get(port, "/api/random?tag=").body, R"({"outcome":"played"})");
  // An empty tag counts as no tag at all, while the next request's "LOUD" reaches the player with
  // its case unchanged.
  EXPECT_EQ(h.plays->random_tag(), std::nullopt);
  get(port, "/api/random?tag=LOUD");
  EXPECT_EQ(h.plays->random_tag(), "LOUD");
  // The one card left has neither sound nor visual, so there is nothing to pick from.
  h.services->cards = {{"c4", "Caption only", "", "tan", {}, false, false}};
  auto none = get(port, "/api/random");
  EXPECT_EQ(none.status, 500u);
  EXPECT_EQ(none.body, R"({"error":"no matching items"})");

  EXPECT_EQ(call("POST", "/api/stop").body, R"({"ok":true})");
  EXPECT_EQ(h.plays->stops(), 1);

  // Without a query the route pauses; "on=false" lifts the pause.
  EXPECT_EQ(get(port, "/api/pause").body, R"({"ok":true,"paused":true})");
  EXPECT_EQ(get(port, "/api/status").body, R"({"ok":true,"paused":true})");
  EXPECT_EQ(get(port, "/api/pause?on=false").body, R"({"ok":true,"paused":false})");
  // "1" is not accepted as a boolean. The request fails before it touches the pause state, which
  // stays off from the call before.
  auto bad = get(port, "/api/pause?on=1");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body.rfind("Failed to deserialize query string", 0), 0u);
  EXPECT_FALSE(h.plays->paused());
  EXPECT_EQ(get(port, "/api/resume").body, R"({"ok":true,"paused":false})");
}

TEST_F(Http, AccessRulesOnTheWire) {
  const std::string token = h.config().remote_token;
  auto cross = get(port, "/api/play/c1", {{"origin", "https://evil.example"}});
  EXPECT_EQ(cross.status, 403u);
  EXPECT_EQ(cross.header("content-type"), "application/json");
  EXPECT_EQ(cross.body, R"({"error":"cross-site requests need a token"})");
  // The refusal must come before the handler: a 403 alone would not show that nothing was played.
  EXPECT_TRUE(h.plays->plays().empty());

  auto with_token = get(port, "/api/play/c1", {{"origin", "https://evil.example"}, {"x-trune-token", token}});
  EXPECT_EQ(with_token.body, R"({"outcome":"played"})");
  // The token also works in the query, and here the fetch header alone, without an origin, marks
  // the request as cross-site.
  EXPECT_EQ(get(port, "/api/play/c1?token=" + token, {{"sec-fetch-site", "cross-site"}}).status, 200u);

  HttpCall no_host;
  no_host.target = "/overlay";
  no_host.no_host = true;
  EXPECT_EQ(http_call(port, no_host).status, 400u);  // an HTTP/1.1 request must name its host
  EXPECT_EQ(get(port, "/overlay", {{"host", "127.0.0.1:" + std::to_string(port) + "\x80"}}).status, 403u);
  // The host name matches in any case and with a trailing dot, but the port must be written
  // exactly: the next line's leading zero is refused although the number is equal.
  EXPECT_EQ(get(port, "/overlay", {{"host", "LOCALHOST.:" + std::to_string(port)}}).status, 200u);
  EXPECT_EQ(get(port, "/overlay", {{"host", "localhost:0" + std::to_string(port)}}).status, 403u);
  // A dot segment does not turn an API call into a public media path.
  EXPECT_EQ(get(port, "/media/../api/play/c1", {{"sec-fetch-site", "cross-site"}}).status, 404u);
}

}  // namespace
}  // namespace qb::server::testing
