// Clip pages: address rules, the access answer, and the import against a fake GraphQL endpoint.
#include <gtest/gtest.h>

#include "import/clip.hpp"
#include "json/parse.hpp"
#include "store/data/store.hpp"
#include "web_fixture.hpp"

namespace qb::import {
namespace {

using netkit::HttpExchange;
using netkit::HttpServer;
using online::testing::WebTest;

// A slug comes from the clips host directly or from a channel's clip path, the latter also under
// www and m. Surrounding blanks, a trailing slash, query and fragment are dropped. The path word
// is case-sensitive, and an escape such as a%41 is refused rather than decoded.
TEST(ClipAddresses, SlugRules) {
  // The longest slug accepted; one more character makes it 121 and is refused.
  const std::string slug120(120, 'a');
  struct Case {
    std::string url;
    std::optional<std::string> slug;
  } cases[] = {
      {"https://clips.twitch.tv/FunnySlug-x_1", "FunnySlug-x_1"},
      {"  https://clips.twitch.tv/FunnySlug/?q=1#f ", "FunnySlug"},
      {"https://clips.twitch.tv/embed?clip=abc", std::nullopt},
      {"https://www.twitch.tv/chan/clip/Abc", "Abc"},
      {"https://twitch.tv/chan/clip/Abc", "Abc"},
      {"http://m.twitch.tv/chan/clip/Abc/", "Abc"},
      {"https://www.twitch.tv/chan/Clip/Abc", std::nullopt},
      {"https://www.twitch.tv/chan/clip/Abc/more", std::nullopt},
      {"https://clips.twitch.tv/" + slug120, slug120},
      {"https://clips.twitch.tv/" + slug120 + "a", std::nullopt},
      {"https://clips.twitch.tv/a.b", std::nullopt},
      {"https://clips.twitch.tv/a%41", std::nullopt},
      {"https://clips.example.com/Abc", std::nullopt},
      {"ftp://clips.twitch.tv/Abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_slug_from_url(c.url, "twitch.tv"), c.slug) << c.url;
}

// The highest numeric quality wins, then the highest frame rate. "+1080" reads as 1080 and its 60
// beats the other's 30, "1080p" is no number so its 120 does not count, and the 2160 entry has no
// address.
TEST(ClipAccess, BestRenditionAndSignedAddress) {
  auto answer = *json::parse(R"({"data":{"clip":{"playbackAccessToken":{"signature":"s g","value":"{\"a\":1}"},
    "videoQualities":[{"sourceURL":"https://v/1080-30.mp4","quality":"1080","frameRate":30},
                      {"sourceURL":"https://v/720.mp4","quality":"720","frameRate":60},
                      {"sourceURL":"https://v/1080-60.mp4?x=1","quality":"+1080","frameRate":60},
                      {"sourceURL":"https://v/p.mp4","quality":"1080p","frameRate":120},
                      {"sourceURL":"","quality":"2160","frameRate":60}]}}})");
  auto url = parse_clip_access(answer);
  // Two levels: the outer one fails when the answer has an unexpected shape, the inner one is
  // empty when the clip does not exist.
  ASSERT_TRUE(url && *url);
  // The address already has a query, so the signature joins with an ampersand. Both values are
  // form-encoded, the space becoming a plus.
  EXPECT_EQ(**url, "https://v/1080-60.mp4?x=1&sig=s+g&token=%7B%22a%22%3A1%7D");

  EXPECT_FALSE(*parse_clip_access(*json::parse(R"({"data":{"clip":null}})")));
  EXPECT_FALSE(*parse_clip_access(*json::parse(R"({"data":null})")));
  EXPECT_EQ(parse_clip_access(
                *json::parse(
                    R"({"data":{"clip":{"playbackAccessToken":{"signature":"s","value":"v"},"videoQualities":[]}}})"))
                .error()
                .display(),
            "Twitch changed its API");
  auto twins = *json::parse(R"({"data":{"clip":{"playbackAccessToken":{"signature":"","value":""},
    "videoQualities":[{"sourceURL":"a","quality":"1"},{"sourceURL":"b","quality":"1"}]}}})");
  // On a full tie the later entry wins, and a missing frame rate is no error. Empty signature and
  // token are still appended.
  EXPECT_EQ(**parse_clip_access(twins), "b?sig=&token=");
}

// Runs the whole import against one local server that plays both the GraphQL endpoint and the
// video host. Its handler reads the members below at each request, so a test changes the answers
// by assigning to them between imports.
class ClipImportTest : public WebTest {
 protected:
  std::string access = R"({"data":{"clip":null}})";
  std::string meta = R"({"data":{"clip":{"title":"  Big play  ","broadcaster":{"login":"somestreamer"}}}})";
  std::string media_type = "video/mp4";
  unsigned status = 200;
  // Declared last so that it is destroyed first, before the strings its handler reads.
  std::unique_ptr<HttpServer> server;

  void SetUp() override {
    WebTest::SetUp();
    server = std::make_unique<HttpServer>([this](HttpExchange& ex) {
      if (ex.request().target == "/gql") {
        // Both queries go to the same path, so only the operation name in the body tells them
        // apart.
        bool is_access = ex.request().body.find("VideoAccessToken_Clip") != std::string::npos;
        ex.respond(status, is_access ? access : meta, {{"Content-Type", "application/json"}});
      } else {
        ex.respond(200, "video bytes", {{"Content-Type", media_type}});
      }
    });
    services.clip_graphql_base = server->url("/gql");
    exempt(*server);
  }
  void serve_clip() {
    // The video address contains the server's own port, so this works only once SetUp has started
    // the server.
    access =
        R"({"data":{"clip":{"playbackAccessToken":{"signature":"sig","value":"tok"},"videoQualities":[{"sourceURL":")" +
        server->url("/clip.mp4") + R"(","quality":"720","frameRate":30}]}}})";
  }
  void set_channel(const std::string& channel) {
    auto s = store::store_get_settings(*store);
    s.twitch.channel = channel;
    ASSERT_TRUE(store::store_update_settings(*store, s));
  }
  Result<Item> run(const std::string& url = "https://clips.twitch.tv/BigPlay") {
    return import_url(runtime, *store, services, url, {.download = download_limits(services)});
  }
};

TEST_F(ClipImportTest, OwnClipBecomesACard) {
  serve_clip();
  // Blanks and case differ from the broadcaster's login on purpose: the clip must still count as
  // the user's own.
  set_channel(" SomeStreamer ");
  auto card = run(" https://clips.twitch.tv/BigPlay ");
  ASSERT_TRUE(card) << card.error().display();
  EXPECT_EQ(card->name, "Big play");
  EXPECT_EQ(card->license, (LicenseInfo{"url", "somestreamer", "own", "https://clips.twitch.tv/BigPlay"}));
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 3u);
  // A set, because the order of the two queries is not part of the contract.
  std::set<std::string> bodies;
  for (const auto& r : requests) {
    if (r.target != "/gql") {
      EXPECT_EQ(r.target, "/clip.mp4?sig=sig&token=tok");
      continue;
    }
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Client-ID"), services.clip_client_id);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    bodies.insert(r.body);
  }
  // Compared byte for byte, since a persisted query is found by its hash and a changed one would
  // not be recognised.
  EXPECT_EQ(
      bodies,
      (std::set<std::string>{
          R"({"extensions":{"persistedQuery":{"sha256Hash":"36b89d2507fce29e5ca551df756d27c1cfe079e2609642b4390aa4c35796eb11","version":1}},"operationName":"VideoAccessToken_Clip","variables":{"slug":"BigPlay"}})",
          R"({"query":"query($slug: ID!) { clip(slug: $slug) { title broadcaster { login } } }","variables":{"slug":"BigPlay"}})"}));

  // Without a channel no clip can be the user's own, so the licence is unknown; an empty title
  // falls back to a fixed name.
  set_channel("");
  meta = R"({"data":{"clip":{"title":""}}})";
  auto other = run();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->name, "Twitch clip");
  EXPECT_EQ(other->license->license, "unknown");
}

TEST_F(ClipImportTest, Errors) {
  EXPECT_EQ(run().error().display(), "Twitch clip not found");
  // An errors member, even an empty one, turns the same missing clip into an API change.
  access = R"({"data":{"clip":null},"errors":[]})";
  EXPECT_EQ(run().error().display(), "Twitch changed its API");
  status = 400;
  EXPECT_EQ(run().error().display(), "Twitch changed its API (HTTP 400 Bad Request)");
  // Put back, or the HTTP error would hide the failures that follow.
  status = 200;
  access = "not json";
  EXPECT_TRUE(run().error().display().starts_with("Twitch changed its API: ")) << run().error().display();
  serve_clip();
  media_type = "image/png";
  EXPECT_EQ(run().error().display(), "Twitch changed its API (clip is not a video)");
  // The rejected download must leave no file behind.
  EXPECT_TRUE(media_files().empty());
  services.clip_graphql_base = "http://127.0.0.1:" + std::to_string(netkit::closed_port()) + "/gql";
  EXPECT_TRUE(run().error().display().starts_with("contacting Twitch: ")) << run().error().display();
  // Checked last, so it covers every failure above.
  EXPECT_TRUE(store::store_get_items(*store).empty());
}

}  // namespace
}  // namespace qb::import
