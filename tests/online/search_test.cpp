// Freesound and GIPHY search against fake services, the mapping of their answers, and adding
// a hit to the library.
#include <gtest/gtest.h>

#include "json/parse.hpp"
#include "online/search.hpp"
#include "store/data/store.hpp"
#include "web_fixture.hpp"

namespace qb::online {
namespace {

using netkit::HttpExchange;
using netkit::HttpServer;
using testing::WebTest;

// Points both providers at one loopback server, which answers /files/ paths with media and
// everything else with the current status and body. Tests set those two members, search, then read
// the recorded request or the error. The mapping tests skip the server and feed parsed JSON
// straight to the parsers. The import tests turn a hit into a card, which for a GIF keeps the link
// and for a sound downloads the file.
class SearchTest : public WebTest {
 protected:
  unsigned status = 200;
  // Carries the list field of both providers, so the same default answer is a valid empty result
  // for either.
  std::string body = R"({"results":[],"data":[]})";
  std::unique_ptr<HttpServer> server;

  void SetUp() override {
    WebTest::SetUp();
    server = std::make_unique<HttpServer>([this](HttpExchange& ex) {
      if (ex.request().target.starts_with("/files/"))
        ex.respond(200, ex.request().target.ends_with(".png") ? "p" : testing::tone_wav(300),
                   {{"Content-Type", ex.request().target.ends_with(".png") ? "image/png" : "audio/wav"}});
      else ex.respond(status, body, {{"Content-Type", "application/json"}});
    });
    services.freesound_base = server->url("/apiv2");
    exempt(*server);
    services.giphy_base = server->url("/v1");
    services.freesound_key = "FREESOUNDDEFAULTKEY0123456789abcdefghijk";
    services.giphy_key = "giphydefaultkey0123456789abcdefg";
  }
  Result<OnlineSearchReply> search(const std::string& provider, const std::string& query, std::uint32_t page = 1,
                                   bool any = false) {
    return search_online(runtime, *store, services, provider, query, page, any);
  }
  // Needs at least one request to have arrived: back() on an empty list is undefined.
  std::string last_target() { return server->requests().back().target; }
  void set_keys(const std::string& freesound, const std::string& giphy) {
    auto s = store::store_get_settings(*store);
    s.freesound_key = freesound;
    s.giphy_key = giphy;
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(store::store_update_settings(*store, s));
  }
};

TEST_F(SearchTest, ExactRequests) {
  // The query is trimmed and page 0 is sent as page 1. With any left false, the filter also asks
  // for Creative Commons 0.
  ASSERT_TRUE(search("freesound", " air horn ", 0));
  EXPECT_EQ(last_target(),
            "/apiv2/search/text/"
            "?query=air+horn&page=1&page_size=24&fields=id%2Cname%2Cusername%2Clicense%2Cpreviews%2Cduration%2Curl"
            "&filter=duration%3A%5B0+TO+30%5D+license%3A%22Creative+Commons+0%22&token="
            "FREESOUNDDEFAULTKEY0123456789abcdefghijk");
  // A saved key is trimmed and wins over the default, so Freesound gets "mine"; a blank one counts
  // as unset, so GIPHY keeps its default.
  set_keys("  mine  ", "   ");
  ASSERT_TRUE(search("freesound", "   ", 2, true));
  EXPECT_EQ(
      last_target(),
      "/apiv2/search/text/?query=&page=2&page_size=24&fields=id%2Cname%2Cusername%2Clicense%2Cpreviews%2Cduration%2Curl"
      "&filter=duration%3A%5B0+TO+30%5D&token=mine");
  // Pages become offsets of 24: page 2 gives (2 - 1) * 24 = 24.
  ASSERT_TRUE(search("giphy", "cat ü", 2, false));
  EXPECT_EQ(last_target(),
            "/v1/gifs/search?api_key=giphydefaultkey0123456789abcdefg&q=cat+%C3%BC&limit=24&offset=24"
            "&rating=pg-13&bundle=messaging_non_clips");
  // A blank query asks for trending and sends no q. Page 0 gives offset 0, like page 1.
  ASSERT_TRUE(search("giphy", " ", 0, true));
  EXPECT_EQ(last_target(),
            "/v1/gifs/trending?api_key=giphydefaultkey0123456789abcdefg&limit=24&offset=0"
            "&rating=pg-13&bundle=messaging_non_clips");
}

TEST_F(SearchTest, ErrorsNeverCarryTheKey) {
  EXPECT_EQ(search("Freesound", "x").error().display(), "err.unknownProvider");
  // With neither a default nor a saved key the search is refused before a request goes out, which
  // the empty request list confirms.
  services.giphy_key.clear();
  EXPECT_EQ(search("giphy", "x").error().display(), "Add your GIPHY API key in Settings");
  EXPECT_TRUE(server->requests().empty());
  services.giphy_key = "giphydefaultkey0123456789abcdefg";

  // The text is a prefix, since details may follow it. Status 299 still counts as success, so that
  // case gets as far as parsing the body and fails there.
  struct Case {
    unsigned status;
    std::string body;
    std::string provider;
    std::string text;
  } cases[] = {
      {403, "{}", "freesound", "API key rejected"},
      {401, "{}", "giphy", "API key rejected"},
      {429, "{}", "giphy", "rate_limited:giphy"},
      {429, "{}", "freesound", "rate_limited:freesound"},
      {503, "{}", "giphy", "Search failed: HTTP 503 Service Unavailable"},
      {299, "not json", "giphy", "Search returned invalid data: "},
  };
  for (const auto& c : cases) {
    status = c.status;
    body = c.body;
    auto r = search(c.provider, "x");
    ASSERT_FALSE(r) << c.status;
    EXPECT_TRUE(r.error().display().starts_with(c.text)) << r.error().display();
  }
  services.giphy_base = "http://127.0.0.1:" + std::to_string(netkit::closed_port()) + "/v1";
  auto refused = search("giphy", "x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("Search failed: ")) << refused.error().display();
  // The request address holds the key as api_key, and an error could quote that address. Looking
  // for the key's first 15 characters also catches a shortened copy.
  EXPECT_EQ(refused.error().display().find("giphydefaultkey"), std::string::npos) << refused.error().display();
}

TEST(SearchAnswers, FreesoundMapping) {
  auto answer = *json::parse(R"({"next":"https://x/?page=2","results":[
    {"id":51234,"name":"Horn","username":"bob","license":"http://creativecommons.org/licenses/by-nc/4.0/",
     "url":"https://fs/s/1","duration":1.2345,"previews":{"preview-hq-mp3":"https://fs/p1.mp3"}},
    {"id":"2","previews":{"preview-hq-mp3":""}},
    {"id":3,"license":"https://creativecommons.org/publicdomain/zero/1.0/","duration":-2,
     "previews":{"preview-hq-mp3":"https://fs/p3.mp3"}},
    {"id":4,"license":"http://creativecommons.org/licenses/by/3.0/","previews":{"preview-hq-mp3":"https://fs/p4.mp3"}},
    {"id":5,"license":7,"previews":{"preview-hq-mp3":"https://fs/p5.mp3"}}]})");
  auto r = parse_freesound_results(answer);
  // Five entries give four results: the one with an empty preview address is dropped, so r[1] is
  // id 3.
  ASSERT_EQ(r.size(), 4u);
  // The numeric id becomes text, and 1.2345 s is rounded to 1235 ms. The one mp3 preview is both
  // preview and download.
  EXPECT_EQ(r[0], (OnlineResult{"freesound", "51234", "Horn", "bob", "CC-BY-NC", "https://fs/s/1", "https://fs/p1.mp3",
                                "https://fs/p1.mp3", "sound", 1235u}));
  EXPECT_EQ(r[1].license, "CC0");
  // A negative duration becomes 0, while a missing one, as in r[2], stays unset.
  EXPECT_EQ(r[1].duration_ms, 0u);
  EXPECT_EQ(r[2].license, "CC-BY");
  EXPECT_FALSE(r[2].duration_ms);
  EXPECT_EQ(r[3].license, "unknown");
  EXPECT_TRUE(search_has_more("freesound", answer));
  EXPECT_FALSE(search_has_more("freesound", *json::parse(R"({"next":null})")));
  EXPECT_FALSE(search_has_more("freesound", *json::parse(R"({"next":""})")));
  EXPECT_TRUE(parse_freesound_results(*json::parse("{}")).empty());
}

TEST(SearchAnswers, GiphyMappingAndPaging) {
  auto answer = *json::parse(R"({"data":[
    {"id":"a","title":"Cat","username":"","url":"https://g/a","images":{"original":{"url":"https://g/a.gif"}}},
    {"id":"b","username":"ann","images":{"original":{"webp":"https://g/b.webp","url":"https://g/b.gif"},
     "fixed_height_small":{"url":"https://g/b-s.gif"}}},
    {"id":"c","images":{"fixed_height_small":{"url":"https://g/c-s.gif"}}}]})");
  auto r = parse_giphy_results(answer);
  // Entry "c" is dropped because it has no original picture, only a small one.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (OnlineResult{"giphy", "a", "Cat", "GIPHY", "GIPHY", "https://g/a", "https://g/a.gif",
                                "https://g/a.gif", "image", std::nullopt}));
  // The webp original is preferred over the gif for the download, and the small picture serves as
  // preview.
  EXPECT_EQ(r[1].download_url, "https://g/b.webp");
  EXPECT_EQ(r[1].preview_url, "https://g/b-s.gif");
  EXPECT_EQ(r[1].author, "ann");
  // More pages exist while offset + count is below total_count: 0 + 24 < 24 is false, 0 + 24 < 25
  // is true.
  EXPECT_FALSE(search_has_more("giphy", *json::parse(R"({"pagination":{"offset":0,"count":24,"total_count":24}})")));
  EXPECT_TRUE(search_has_more("giphy", *json::parse(R"({"pagination":{"offset":0,"count":24,"total_count":25}})")));
  EXPECT_FALSE(search_has_more("giphy", *json::parse("{}")));
  EXPECT_EQ(search_reply_json({r, true}).substr(0, 40), R"({"results":[{"provider":"giphy","id":"a")");
}

TEST_F(SearchTest, ImportingHits) {
  OnlineResult gif{"giphy", "1",         "   ", "ann", "GIPHY", "https://g/page", "p", "https://g/full.gif",
                   "image", std::nullopt};
  auto card = import_online(runtime, *store, gif);
  ASSERT_TRUE(card) << card.error().display();
  // A title of spaces counts as none, so the card gets a default name.
  EXPECT_EQ(card->name, "GIF");
  EXPECT_EQ(card->emoji, "\xF0\x9F\x8E\x9E\xEF\xB8\x8F");
  EXPECT_FALSE(card->sound);
  // The card keeps the GIF's address as its source; no file is downloaded.
  EXPECT_EQ(std::get<visual_source::Url>(card->visual->source).url, "https://g/full.gif");
  EXPECT_EQ(card->license, (LicenseInfo{"giphy", "ann", "GIPHY", "https://g/page"}));
  EXPECT_TRUE(server->requests().empty());
  // The address is checked even though it is only stored, so a card cannot hold another scheme.
  gif.download_url = "javascript:alert(1)";
  EXPECT_EQ(import_online(runtime, *store, gif).error().display(), "Only http and https URLs are supported");
  // The download address is still the bad one, so this error also shows that the provider is
  // checked first.
  gif.provider = "Giphy";
  EXPECT_EQ(import_online(runtime, *store, gif).error().display(), "Unsupported online provider \"Giphy\"");

  OnlineResult sound{"freesound", "2",  "", "bob", "CC-BY", "https://fs/s/2", "", server->url("/files/Big%20Horn.wav"),
                     "sound",     1000u};
  auto horn = import_online(runtime, *store, sound, import::download_limits(services));
  ASSERT_TRUE(horn) << horn.error().display();
  // With an empty title the name comes from the address: Big%20Horn.wav is decoded and loses its
  // extension.
  EXPECT_EQ(horn->name, "Big Horn");
  // Measured from the 300 ms tone, not taken from the 1000 ms the hit claims.
  EXPECT_EQ(horn->sound->duration_ms, 300u);
  EXPECT_EQ(horn->license, (LicenseInfo{"freesound", "bob", "CC-BY", "https://fs/s/2"}));
  auto before = media_files();
  sound.download_url = server->url("/files/pic.png");
  EXPECT_EQ(import_online(runtime, *store, sound, import::download_limits(services)).error().display(),
            "Freesound download is not an audio file");
  // The picture must not stay behind after the refusal; the horn's file from the earlier import
  // must.
  EXPECT_EQ(media_files(), before);
}

// Only the config is passed in, so keys saved in the settings play no part, and the answer tells
// whether a key exists without showing it.
TEST(BuiltinKeys, SaysWhichDefaultKeysExist) {
  net::ServiceConfig cfg;
  cfg.giphy_key = "k";
  EXPECT_EQ(builtin_keys_json(cfg), R"({"freesound":false,"giphy":true})");
}

}  // namespace
}  // namespace qb::online
