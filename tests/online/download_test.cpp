// Downloads of web addresses into the media folder, and the URL import of plain links.
#include <gtest/gtest.h>

#include <regex>

#include "import/clip.hpp"
#include "import/download.hpp"
#include "import/web_url.hpp"
#include "web_fixture.hpp"

namespace qb::import {
namespace {

using netkit::HttpExchange;
using netkit::HttpServer;
using online::testing::WebTest;

constexpr std::uint64_t kLimit = 52'428'800;

class DownloadTest : public WebTest {
 protected:
  Result<DownloadedMedia> fetch(const std::string& url, std::optional<std::string> name = std::nullopt) {
    return download_url_to_media(runtime, *store, url, name, download_limits(services));
  }
};

TEST(WebUrls, FormEncode) {
  EXPECT_EQ(form_urlencode("{\"a\":1} *-._~"), "%7B%22a%22%3A1%7D+*-._%7E");
}

TEST_F(DownloadTest, RefusedAddresses) {
  EXPECT_EQ(fetch("ftp://h/a.mp3").error().display(), "Only http and https URLs are supported");
  EXPECT_EQ(fetch("example.com/a.mp3").error().display(), "invalid URL example.com/a.mp3: relative URL without a base");
  EXPECT_EQ(fetch("").error().display(), "invalid URL : relative URL without a base");
}

TEST_F(DownloadTest, SizeLimitWhileStreaming) {
  HttpServer server([](HttpExchange& ex) {
    const auto& t = ex.request().target;
    if (t == "/declared.mp3") ex.respond_sized(200, kLimit + 1, 4096, {{"Content-Type", "audio/mpeg"}});
    if (t == "/declared-empty.mp3") ex.respond_sized(200, kLimit + 1, 0, {{"Content-Type", "audio/mpeg"}});
    if (t == "/endless.mp3") ex.respond_chunked(200, 60ull << 20, 256 * 1024, {{"Content-Type", "audio/mpeg"}});
    if (t == "/exact.mp3") ex.respond_chunked(200, kLimit, 1 << 20);
  });
  exempt(server);
  EXPECT_EQ(fetch(server.url("/declared.mp3")).error().display(), "File is larger than 50 MB");
  // The server closes before the first byte of the body: the declared length still decides.
  EXPECT_EQ(fetch(server.url("/declared-empty.mp3")).error().display(), "File is larger than 50 MB");
  EXPECT_EQ(fetch(server.url("/endless.mp3")).error().display(), "File is larger than 50 MB");
  EXPECT_TRUE(media_files().empty());
  auto exact = fetch(server.url("/exact.mp3"));
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(fs::file_size(media() / exact->file), kLimit);
  EXPECT_EQ(media_files().size(), 1u);
}

TEST_F(DownloadTest, NamesAndTypes) {
  HttpServer server([](HttpExchange& ex) {
    const auto& t = ex.request().target;
    if (t == "/My%20Song.MP3") ex.respond(200, online::testing::tone_wav(100), {{"Content-Type", "application/octet-stream"}});
    if (t == "/clip") ex.respond(200, "x", {{"Content-Type", "video/mp4"}});
    if (t == "/page") ex.respond(200, "<html>", {{"Content-Type", "text/html"}});
    if (t == "/pic.mp3") ex.respond(200, "p", {{"Content-Type", "image/png"}});
    if (t == "/") ex.respond(200, "g", {{"Content-Type", "image/gif"}});
  });
  exempt(server);
  auto song = fetch(server.url("/My%20Song.MP3"));
  ASSERT_TRUE(song) << song.error().display();
  EXPECT_EQ(song->name, "My Song");
  EXPECT_TRUE(std::regex_match(song->file, std::regex("my-song-[0-9a-f]{8}\\.mp3"))) << song->file;
  EXPECT_EQ(fetch(server.url("/clip"))->kind, MediaType::video);
  EXPECT_EQ(fetch(server.url("/page")).error().display(), "Unsupported file type .");
  EXPECT_TRUE(fetch(server.url("/pic.mp3"))->file.ends_with(".png"));
  EXPECT_EQ(fetch(server.url("/"))->name, "127.0.0.1");
  auto named = fetch(server.url("/clip"), "Funny clip");
  EXPECT_EQ(named->name, "Funny clip");
  EXPECT_TRUE(named->file.starts_with("funny-clip-"));
}

TEST_F(DownloadTest, StatusErrorsAndRedirects) {
  HttpServer server([](HttpExchange& ex) {
    const auto& t = ex.request().target;
    if (t == "/missing.mp3") ex.respond(404, "nope");
    if (t.starts_with("/hop/")) {
      int left = std::stoi(t.substr(5, t.find('/', 5) - 5));
      if (left > 0)
        ex.redirect(302, "/hop/" + std::to_string(left - 1) + "/next.gif");
      else
        ex.respond(200, "g", {{"Content-Type", "application/octet-stream"}});
    }
  });
  exempt(server);
  auto missing = fetch(server.url("/missing.mp3"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("404 Not Found"), std::string::npos) << missing.error().display();
  EXPECT_TRUE(media_files().empty());
  EXPECT_FALSE(fetch(server.url("/hop/11/first.png")));
  auto three = fetch(server.url("/hop/3/first.png"));
  ASSERT_TRUE(three) << three.error().display();
  EXPECT_EQ(three->name, "first");
  EXPECT_TRUE(three->file.ends_with(".png"));
}

// A link from outside never reaches this machine or its network: the address connected to is
// checked at every hop, so neither a redirect nor a name that resolves locally gets round it.
TEST_F(DownloadTest, LocalAndPrivateAddressesAreRefused) {
  HttpServer inside([](HttpExchange& ex) { ex.respond(200, R"({"ok":true,"paused":true})", {{"Content-Type", "image/png"}}); });
  const std::string port = std::to_string(inside.port());
  struct Case {
    std::string location;
    std::string refused;  // the address named in the error
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + port + "/api/pause", "127.0.0.1"},
      {"http://[::1]:" + port + "/api/pause", "[::1]"},
      {"http://10.0.0.1/a.png", "10.0.0.1"},
      {"http://192.168.1.20:" + port + "/a.png", "192.168.1.20"},
      {"http://169.254.169.254/latest/a.png", "169.254.169.254"},
      {"http://0.0.0.0:" + port + "/a.png", "0.0.0.0"},
      {"http://[::ffff:127.0.0.1]:" + port + "/a.png", "[::ffff:127.0.0.1]"},
      {"http://localhost:" + port + "/api/pause", ""},  // resolves to ::1 or 127.0.0.1
  };
  HttpServer link([cases](HttpExchange& ex) {
    ex.redirect(302, cases.at(std::stoul(ex.request().target.substr(std::string_view("/to/").size()))).location);
  });
  exempt(link);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const std::string& address : {link.url("/to/" + std::to_string(i)), cases[i].location}) {
      auto got = fetch(address);
      ASSERT_FALSE(got) << address;
      const std::string text = got.error().display();
      EXPECT_NE(text.find(cases[i].refused + " is a local or private network address; only public internet addresses are fetched"),
                std::string::npos)
          << address << ": " << text;
    }
  }
  EXPECT_TRUE(inside.requests().empty());
  EXPECT_TRUE(media_files().empty());
  // The exemption is the exact address of the test's own server, not loopback as a whole.
  EXPECT_EQ(link.requests().size(), cases.size());
}

TEST(PeerAddresses, PublicOrNot) {
  struct Case {
    const char* ip;
    bool is_public;
  } cases[] = {
      {"8.8.8.8", true},       {"172.15.255.255", true}, {"172.32.0.1", true},   {"100.64.0.1", false},
      {"2001:4860::8888", true}, {"::ffff:8.8.8.8", true},
      {"127.0.0.1", false},    {"127.255.0.9", false},   {"10.1.2.3", false},    {"172.16.0.1", false},
      {"172.31.255.255", false}, {"192.168.0.1", false}, {"169.254.1.1", false}, {"0.0.0.0", false},
      {"::", false},           {"::1", false},           {"fe80::1", false},     {"fd12::1", false},
      {"fc00::1", false},      {"fec0::1", false},       {"::ffff:10.0.0.1", false}, {"::127.0.0.1", false},
      {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(net::public_ip(c.ip), c.is_public) << c.ip;
}

TEST_F(DownloadTest, PlainLinkImportMakesOneCard) {
  HttpServer server([](HttpExchange& ex) { ex.respond(200, "p", {{"Content-Type", "image/png"}}); });
  exempt(server);
  const std::string address = server.url("/cat.png");
  auto card = import_url(runtime, *store, services, "  " + address + "\n", {.download = download_limits(services)});
  ASSERT_TRUE(card) << card.error().display();
  EXPECT_EQ(card->name, "cat");
  EXPECT_EQ(card->license, (LicenseInfo{"url", "", "unknown", address}));
  EXPECT_TRUE(card->visual);
  EXPECT_EQ(store::store_get_items(*store).size(), 1u);
}

}  // namespace
}  // namespace qb::import
