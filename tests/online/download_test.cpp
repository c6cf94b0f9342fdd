// Downloads of web addresses into the media folder, and the URL import of plain links.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "import/clip.hpp"
#include "import/download.hpp"
#include "import/import_errors.hpp"
#include "import/media_types.hpp"
#include "testing/temp.hpp"
#include "testing/time_scale.hpp"
#include "url/url.hpp"
#include "web_fixture.hpp"

namespace qb::import {
namespace {

using netkit::HttpExchange;
using netkit::HttpServer;
using online::testing::WebTest;

// The app's own limit: a test of its edge moves with it.
constexpr std::uint64_t kLimit = import::kMaxMediaBytes;

class DownloadTest : public WebTest {
 protected:
  Result<DownloadedMedia> fetch(const std::string& url, std::optional<std::string> name = std::nullopt) {
    return download_url_to_media(runtime, *store, url, name, download_limits(services));
  }
};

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
    if (t == "/endless.mp3")
      ex.respond_chunked(200, kLimit + (10ull << 20), 256 * 1024, {{"Content-Type", "audio/mpeg"}});
    // A picture: the size is the point here, and a sound of zeros would not decode.
    if (t == "/exact.mp3") ex.respond_chunked(200, kLimit, 1 << 20, {{"Content-Type", "image/png"}});
  });
  exempt(server);
  EXPECT_EQ(fetch(server.url("/declared.mp3")).error().display(), "File is larger than 50 MB");
  // The server closes before the first byte of the body: the declared length still decides.
  EXPECT_EQ(fetch(server.url("/declared-empty.mp3")).error().display(), "File is larger than 50 MB");
  EXPECT_EQ(fetch(server.url("/endless.mp3")).error().display(), "File is larger than 50 MB");
  EXPECT_TRUE(media_files().empty());
  auto exact = fetch(server.url("/exact.mp3"));
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(fs::file_size(staging() / exact->file), kLimit);
  EXPECT_EQ(media_files().size(), 1u);
}

TEST_F(DownloadTest, NamesAndTypes) {
  HttpServer server([](HttpExchange& ex) {
    const auto& t = ex.request().target;
    if (t == "/My%20Song.MP3")
      ex.respond(200, online::testing::tone_wav(100), {{"Content-Type", "application/octet-stream"}});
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
      if (left > 0) ex.redirect(302, "/hop/" + std::to_string(left - 1) + "/next.gif");
      else ex.respond(200, "g", {{"Content-Type", "application/octet-stream"}});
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

// The whole download has one time limit, however many redirects it takes: hops that are each
// quick enough, together too slow, end at it. The limit is injected; its real value is 60 s.
TEST_F(DownloadTest, SlowRedirectsEndAtTheWholeDownloadLimit) {
  const DownloadLimits defaults;
  EXPECT_EQ(defaults.whole, std::chrono::seconds(60));
  EXPECT_EQ(defaults.connect, std::chrono::seconds(15));
  EXPECT_EQ(defaults.redirects, 10u);

  HttpServer server([](HttpExchange& ex) {
    const int n = std::stoi(ex.request().target.substr(6));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a slow peer
    if (n == 3) ex.respond(200, "g", {{"Content-Type", "image/gif"}});
    else ex.redirect(302, "/slow/" + std::to_string(n + 1));
  });
  exempt(server);
  DownloadLimits limits = download_limits(services);
  limits.whole = std::chrono::milliseconds(600);
  auto r = download_url_to_media(runtime, *store, server.url("/slow/0"), std::nullopt, limits);
  ASSERT_FALSE(r) << "four hops of 200 ms each arrived within 600 ms";
  // Named by the hop that was under way when the limit ran out.
  EXPECT_TRUE(r.error().display().starts_with("error sending request for url (" + server.url("/slow/0") +
                                              "): redirected to " + server.url("/slow/")))
      << r.error().display();
  EXPECT_TRUE(r.error().display().ends_with(": timed out after 0.6 s")) << r.error().display();
  EXPECT_EQ(shown_url_failure(server.url("/slow/0"), r.error()), R"(err.url.timeout{"host":"127.0.0.1"})");
  EXPECT_TRUE(media_files().empty());
}

// A proxy that takes the connection and never answers (stalled): the import ends at the connect
// limit, not the whole one, told as the proxy being slow, for a plain request and a tunnel alike.
TEST_F(DownloadTest, AStalledProxyEndsTheImportWithinTheConnectLimit) {
  // Listening, never accepting: the kernel takes the connection and the request, nobody answers.
  const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stalled, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(stalled, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(stalled, 8), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(::getsockname(stalled, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  std::vector<std::unique_ptr<qb::testing::ScopedEnv>> env;
  for (const char* n : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    env.push_back(std::make_unique<qb::testing::ScopedEnv>(n, std::nullopt));
  for (const char* n : {"http_proxy", "https_proxy"}) env.push_back(std::make_unique<qb::testing::ScopedEnv>(n, proxy));
  DownloadLimits limits = download_limits(services);
  limits.connect = std::chrono::milliseconds(300);
  // Far beyond the connect limit: a request held to it fails with the whole limit's text.
  limits.whole = qb::testing::scaled(std::chrono::seconds(5));
  // A public address: the request goes to the proxy, which is all it ever reaches.
  for (const std::string url : {"http://11.0.0.2/a.mp3", "https://11.0.0.2/a.mp3"}) {
    SCOPED_TRACE(url);
    auto r = download_url_to_media(runtime, *store, url, std::nullopt, limits);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("the proxy did not answer within 0.3 s: " + proxy), std::string::npos)
        << r.error().display();
    EXPECT_EQ(shown_url_failure(url, r.error()), R"(err.url.timeout{"host":"127.0.0.1"})");
  }
  ::close(stalled);
  EXPECT_TRUE(media_files().empty());
}

// A failed link as the windows show it: a class of failure with the host, from real answers.
TEST_F(DownloadTest, FailuresAsTheWindowsShowThem) {
  HttpServer server([](HttpExchange& ex) {
    const auto& t = ex.request().target;
    if (t == "/gone.mp3") ex.respond(404, "nope");
    if (t == "/secret.mp3") ex.respond(403, "no");
    if (t == "/broken.mp3") ex.respond(500, "oops");
    if (t == "/big.mp3") ex.respond_sized(200, kLimit + 1, 0, {{"Content-Type", "audio/mpeg"}});
    if (t == "/notes.mp3") ex.respond(200, "only text, named like a sound", {{"Content-Type", "audio/mpeg"}});
    if (t == "/page") ex.respond(200, "<html>", {{"Content-Type", "text/html"}});
  });
  exempt(server);
  const std::string closed = "127.0.0.1:" + std::to_string(netkit::closed_port());
  services.exempt_local_peers.push_back(closed);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {server.url("/gone.mp3"), R"(err.url.notFound{"host":"127.0.0.1"})"},
      {server.url("/secret.mp3"), R"(err.url.denied{"host":"127.0.0.1"})"},
      {server.url("/broken.mp3"), R"(err.url.status{"host":"127.0.0.1","code":"500"})"},
      {server.url("/big.mp3"), R"(err.url.tooLarge{"host":"127.0.0.1","limit":"50"})"},
      {server.url("/notes.mp3"), R"(err.url.notSound{"host":"127.0.0.1"})"},
      {server.url("/page"), R"(err.url.unsupported{"ext":""})"},
      {"http://" + closed + "/a.mp3", R"(err.url.unreachable{"host":"127.0.0.1"})"},
      {"ftp://h/a.mp3", "err.url.scheme"},
      {"not a url", R"(err.url.invalid{"url":"not a url"})"},
  };
  for (const auto& [url, shown] : cases) {
    auto r = fetch(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(shown_url_failure(url, r.error()), shown) << r.error().display();
  }
  EXPECT_TRUE(media_files().empty());
}

// The HTTP client's own texts for what no loopback peer can give (a name that does not resolve,
// a refused private address, a TLS failure, a time limit) fall in their classes by those texts.
TEST(UrlFailureText, ClassesOfTheClientsTexts) {
  auto sending = [](std::string cause) {
    return Error(std::move(cause)).context("error sending request for url (https://nowhere.example/a.mp3)");
  };
  const std::vector<std::pair<Error, std::string>> cases = {
      {sending("Could not resolve host: nowhere.example"), "err.url.unknownHost"},
      {sending("10.0.0.1:443 is a local or private network address; only public internet addresses are fetched"),
       "err.url.private"},
      {sending("SSL certificate problem: self-signed certificate"), "err.url.tls"},
      {sending("connect timed out after 15 s"), "err.url.timeout"},
      {sending("too many redirects (more than 10)"), "err.url.redirects"},
      {Error("timed out after 60 s").context("error reading response body from url (https://nowhere.example/a.mp3)"),
       "err.url.timeout"},
      {Error("Connection reset by peer")
           .context("error reading response body from url (https://nowhere.example/a.mp3)"),
       "err.url.interrupted"},
      {Error("boom").context("contacting Twitch"), "err.url.unreachable"},
      {Error("Twitch clip not found"), "err.url.clipNotFound"},
      {Error("Twitch changed its API (clip is not a video)"), "err.url.twitchChanged"},
      {sending("the proxy needs a login"), "err.url.proxyLogin"},
      {sending("intranet is a local network name; only public internet addresses are fetched"), "err.url.private"},
  };
  for (const auto& [error, key] : cases) {
    std::string shown = shown_url_failure("https://nowhere.example/a.mp3", error);
    EXPECT_TRUE(shown.starts_with(key)) << error.display() << " -> " << shown;
    if (key != "err.url.clipNotFound" && key != "err.url.twitchChanged" && key != "err.url.proxyLogin") {
      EXPECT_TRUE(shown.ends_with(R"({"host":"nowhere.example"})")) << shown;
    }
  }
}

// After a redirect the host shown is the hop's that failed, whether the client's text names it
// beneath the address asked for or a status came from it.
TEST(UrlFailureText, AFailedHopIsNamedByItsOwnHost) {
  const std::string asked = "http://first.example/a.mp3";
  auto at_hop = [&](std::string cause, const std::string& hop) {
    return Error(std::move(cause))
        .context("redirected to " + hop)
        .context("error sending request for url (" + asked + ")");
  };
  const std::vector<std::pair<Error, std::string>> cases = {
      {at_hop("CONNECT tunnel failed, response 403", "https://second.example/a.mp3"),
       R"(err.url.unreachable{"host":"second.example"})"},
      {at_hop("10.0.0.5 is a local or private network address; only public internet addresses are fetched",
              "http://inside.example/a.mp3"),
       R"(err.url.private{"host":"inside.example"})"},
      {Error("HTTP status client error (403 Forbidden) for url (http://second.example/a.mp3)"),
       R"(err.url.denied{"host":"second.example"})"},
      {Error("Connection reset by peer").context("error sending request for url (" + asked + ")"),
       R"(err.url.unreachable{"host":"first.example"})"},
  };
  for (const auto& [error, shown] : cases) EXPECT_EQ(shown_url_failure(asked, error), shown) << error.display();
}

// A link from outside never reaches this machine or its network: the address connected to is
// checked at every hop, so neither a redirect nor a name that resolves locally gets round it.
TEST_F(DownloadTest, LocalAndPrivateAddressesAreRefused) {
  HttpServer inside([](HttpExchange& ex) {
    ex.respond(200, R"({"ok":true,"paused":true})", {{"Content-Type", "image/png"}});
  });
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
      // Named by the refused target's host, also when a redirect led there.
      EXPECT_EQ(shown_url_failure(address, got.error()),
                R"(err.url.private{"host":")" + *qb::url::parse_url(cases[i].location)->host + R"("})")
          << text;
      EXPECT_NE(text.find(cases[i].refused +
                          " is a local or private network address; only public internet addresses are fetched"),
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
      {"8.8.8.8", true},      {"172.15.255.255", true},  {"172.32.0.1", true},
      {"100.64.0.1", false},  {"2001:4860::8888", true}, {"::ffff:8.8.8.8", true},
      {"127.0.0.1", false},   {"127.255.0.9", false},    {"10.1.2.3", false},
      {"172.16.0.1", false},  {"172.31.255.255", false}, {"192.168.0.1", false},
      {"169.254.1.1", false}, {"0.0.0.0", false},        {"::", false},
      {"::1", false},         {"fe80::1", false},        {"fd12::1", false},
      {"fc00::1", false},     {"fec0::1", false},        {"::ffff:10.0.0.1", false},
      {"::127.0.0.1", false}, {"not an address", false},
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
