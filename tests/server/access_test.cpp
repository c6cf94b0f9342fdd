/*
 * Checks who may call the local server and how a caller is classed. The lower rules come first:
 * parsing a host, allowing a host or an origin, finding and comparing a token. check_access then
 * combines them into one verdict, where nullopt means allowed. FailedTokenTable and PlayKeys hold
 * state that depends on time, so their tests use a ManualClock and move it by hand. PlayKeys also
 * depends on call order: a page's socket must be opened before keys minted for it count as live.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "runtime/clock.hpp"
#include "server/access.hpp"
#include "server/play_keys.hpp"
#include "settings_copies/settings_copies.hpp"

namespace qb::server {
namespace {

constexpr std::uint16_t P = 7840;
const std::string kToken = "Tok3nTok3nTok3nTok3nTok3";

// The host comes back in lower case, without its final dot or brackets. An empty port counts as
// none, while zero, a leading zero, a bare sign or a number above 65535 fails the whole parse. A
// plus before digits is accepted. After a closing bracket, text that does not start with a colon
// is ignored, so `[::1]x:99` has no port.
TEST(AccessRules, ParseHostPort) {
  struct Case {
    const char* text;
    std::optional<HostPort> want;
  } cases[] = {
      {"localhost", HostPort{"localhost", std::nullopt}},
      {"LOCALHOST.:7840", HostPort{"localhost", 7840}},
      {"[::1]:7840", HostPort{"::1", 7840}},
      {"[::1]x:99", HostPort{"::1", std::nullopt}},
      {"[::1", std::nullopt},
      {"127.0.0.1:07840", std::nullopt},
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:+7840", HostPort{"127.0.0.1", 7840}},
      {"127.0.0.1:+", std::nullopt},
      {"127.0.0.1:-", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:", HostPort{"127.0.0.1", std::nullopt}},
      {"a:b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_host_port(c.text), c.want) << c.text;
}

// The last argument of host_allowed is the remote switch: with it on, private and link-local
// addresses pass as well as loopback, but the foreign name still does not. A missing Host is
// refused.
TEST(AccessRules, HostAndOrigin) {
  EXPECT_TRUE(host_allowed("127.0.0.1:7840", P, false));
  // Without a port the host means 80, which is not the server's 7840.
  EXPECT_FALSE(host_allowed("localhost", P, false));  // port 80
  EXPECT_TRUE(host_allowed("[::1]:7840", P, false));
  EXPECT_FALSE(host_allowed("192.168.1.20:7840", P, false));
  EXPECT_TRUE(host_allowed("192.168.1.20:7840", P, true));
  EXPECT_TRUE(host_allowed("[fe80::1]:7840", P, true));
  EXPECT_FALSE(host_allowed("evil.example:7840", P, true));
  EXPECT_FALSE(host_allowed(std::nullopt, P, false));

  EXPECT_TRUE(origin_allowed("http://localhost:7840", P));
  EXPECT_TRUE(origin_allowed("http://[::1]:7840", P));
  EXPECT_TRUE(origin_allowed("quibbet://localhost", P));  // the windows' own
  EXPECT_FALSE(origin_allowed("http://quibbet.localhost", P)) << "a page on this machine's port 80 passed as a window";
  // For web origins the scheme must be `http` in lower case, the host loopback and the port given
  // and equal. A LAN address is refused here, and a stray byte after the port spoils the match.
  EXPECT_FALSE(origin_allowed("https://127.0.0.1:7840", P));
  EXPECT_FALSE(origin_allowed("http://127.0.0.1", P));
  EXPECT_FALSE(origin_allowed("http://192.168.1.20:7840", P));
  EXPECT_FALSE(origin_allowed("HTTP://localhost:7840", P));
  EXPECT_FALSE(origin_allowed("http://localhost:7840\xff", P));
}

TEST(AccessRules, PresentedTokenAndComparison) {
  HeaderList none;
  // Query values are form-decoded: `%2B` becomes a plus and a plus becomes a space.
  EXPECT_EQ(presented_token(none, "a=1&token=x%2By+z"), "x+y z");
  // The first `token` decides even when it is empty; the second is not tried.
  EXPECT_EQ(presented_token(none, "token=&token=b"), "");
  EXPECT_EQ(presented_token(none, std::nullopt), std::nullopt);
  HeaderList empty;
  empty.add("X-Trune-Token", "");
  EXPECT_EQ(presented_token(empty, "token=" + kToken), "");  // an empty header hides the query
  HeaderList high;
  // A header value that is not plain ASCII counts as no header, so the query is used, unlike the
  // empty value above.
  high.add("x-trune-token", "\x80");
  EXPECT_EQ(presented_token(high, "token=q"), "q");

  EXPECT_TRUE(token_matches(kToken, kToken));
  EXPECT_FALSE(token_matches(kToken.substr(1), kToken));
  // An empty configured token matches nothing, not even an empty presented one. Otherwise a server
  // with no token set would accept a blank one.
  EXPECT_FALSE(token_matches(std::string(""), ""));
  EXPECT_FALSE(token_matches(std::nullopt, kToken));
}

// One request and its verdict: `remote` is the configuration switch, and an empty `want` means
// access is granted.
struct AccessCase {
  const char* name;
  const char* peer;
  const char* method;
  const char* path;
  std::vector<std::pair<const char*, const char*>> headers;
  bool remote;
  std::optional<AccessDenied> want;
};

TEST(AccessRules, CheckAccessTable) {
  const AccessDenied host{403, "unexpected Host header"};
  const AccessDenied cross{403, "cross-site requests need a token"};
  const AccessDenied token{401, "missing or invalid token"};
  constexpr const char* kHost = "127.0.0.1:7840";
  // A correct token passes by itself, even from a LAN peer with no Host and remote access off.
  // Without one, loopback peers must pass the host check (403) and then the cross-site check
  // (403), while other peers get 401. With remote on, a LAN host is accepted for the API and
  // `/remote` but not for the overlay. LAN peers without a token may only GET exactly `/remote`: a
  // slash at the end or a HEAD request is refused.
  std::vector<AccessCase> cases = {
      {"token for a LAN peer", "10.0.0.5", "GET", "/ws", {{"x-trune-token", kToken.c_str()}}, false, std::nullopt},
      {"loopback wrong token",
       "127.0.0.1",
       "GET",
       "/api/items",
       {{"host", kHost}, {"x-trune-token", "nope"}},
       false,
       std::nullopt},
      {"no host", "127.0.0.1", "GET", "/overlay", {}, false, host},
      {"host with 0x80", "127.0.0.1", "GET", "/overlay", {{"host", "127.0.0.1:7840\x80"}}, false, host},
      {"other name", "127.0.0.1", "GET", "/overlay", {{"host", "evil.test:7840"}}, false, host},
      {"lan host on api with remote",
       "127.0.0.1",
       "GET",
       "/api/items",
       {{"host", "192.168.1.20:7840"}},
       true,
       std::nullopt},
      {"lan host on remote page", "::1", "GET", "/remote", {{"host", "192.168.1.20:7840"}}, true, std::nullopt},
      {"lan host on overlay", "127.0.0.1", "GET", "/overlay", {{"host", "192.168.1.20:7840"}}, true, host},
      {"lan host remote off", "127.0.0.1", "GET", "/api/items", {{"host", "192.168.1.20:7840"}}, false, host},
      {"mapped loopback", "::ffff:127.0.0.9", "GET", "/overlay", {{"host", kHost}}, false, std::nullopt},
      {"local origin",
       "127.0.0.1",
       "GET",
       "/api/items",
       {{"host", kHost}, {"origin", "http://localhost:7840"}},
       false,
       std::nullopt},
      {"lan origin",
       "127.0.0.1",
       "GET",
       "/api/items",
       {{"host", kHost}, {"origin", "http://192.168.1.20:7840"}},
       false,
       cross},
      {"https origin",
       "127.0.0.1",
       "GET",
       "/api/play/x",
       {{"host", kHost}, {"origin", "https://127.0.0.1:7840"}},
       false,
       cross},
      {"public path cross-site fetch",
       "127.0.0.1",
       "GET",
       "/overlay.js",
       {{"host", kHost}, {"sec-fetch-site", "cross-site"}},
       false,
       std::nullopt},
      {"public path foreign origin",
       "127.0.0.1",
       "GET",
       "/overlay.js",
       {{"host", kHost}, {"origin", "http://evil.test"}},
       false,
       cross},
      {"api cross-site fetch",
       "127.0.0.1",
       "GET",
       "/api/status",
       {{"host", kHost}, {"sec-fetch-site", "cross-site"}},
       false,
       cross},
      {"api same-origin fetch",
       "127.0.0.1",
       "GET",
       "/api/status",
       {{"host", kHost}, {"sec-fetch-site", "same-origin"}},
       false,
       std::nullopt},
      {"dot segments are not public",
       "127.0.0.1",
       "GET",
       "/media/../api/play/x",
       {{"host", kHost}, {"sec-fetch-site", "cross-site"}},
       false,
       std::nullopt},
      {"options foreign origin",
       "127.0.0.1",
       "OPTIONS",
       "/api/items",
       {{"host", kHost}, {"origin", "http://evil.test"}},
       false,
       std::nullopt},
      {"lan remote page", "10.0.0.5", "GET", "/remote", {}, true, std::nullopt},
      {"lan remote page off", "10.0.0.5", "GET", "/remote", {}, false, token},
      {"lan remote slash", "10.0.0.5", "GET", "/remote/", {}, true, token},
      {"lan remote head", "10.0.0.5", "HEAD", "/remote", {}, true, token},
      {"own lan address is other", "192.168.1.20", "GET", "/api/items", {{"host", kHost}}, true, token},
  };
  for (const auto& c : cases) {
    // A new clock and table for each row, so failures counted for one address cannot change a
    // later verdict.
    rt::ManualClock clock;
    FailedTokenTable table(clock);
    HeaderList headers;
    for (auto& [k, v] : c.headers) headers.add(k, v);
    ServerConfig cfg = settings_copies::fresh_server_config();
    // Both are set over the fresh configuration, so each row depends only on its own switch and
    // the one known token.
    cfg.remote_enabled = c.remote;
    cfg.remote_token = kToken;
    // The facts keep a pointer to `headers`, which must therefore stay alive until the check is
    // done.
    RequestFacts f{c.method, c.path, std::nullopt, &headers, boost::asio::ip::make_address(c.peer)};
    EXPECT_EQ(check_access(cfg, table, P, f), c.want) << c.name;
  }
}

TEST(AccessRules, QueryTokenAndMediaDotSegmentsStayGuarded) {
  rt::ManualClock clock;
  FailedTokenTable table(clock);
  ServerConfig cfg = settings_copies::fresh_server_config();
  cfg.remote_token = "a+b";
  HeaderList headers;
  // The request comes from a LAN address with no headers, so the token in the query is the only
  // thing that can let it in.
  RequestFacts f{"GET", "/api/items", "token=a%2Bb", &headers, boost::asio::ip::make_address("10.1.1.1")};
  EXPECT_EQ(check_access(cfg, table, P, f), std::nullopt);
  f.query = "token=a+b";  // "+" reads as a space: no match
  EXPECT_EQ(check_access(cfg, table, P, f)->status, 401u);
}

// Twenty failures from one address are tolerated and the 21st reports the limit as reached. The
// IPv4-mapped form of the same address has a count of its own.
TEST(AccessRules, FailureLimitAndWindow) {
  rt::ManualClock clock;
  FailedTokenTable table(clock);
  auto a = boost::asio::ip::make_address("10.0.0.5");
  auto b = boost::asio::ip::make_address("::ffff:10.0.0.5");  // another key
  for (int i = 1; i <= 20; ++i) EXPECT_FALSE(table.count_failed_token(a)) << i;
  EXPECT_TRUE(table.count_failed_token(a));
  EXPECT_FALSE(table.count_failed_token(b));
  clock.advance(std::chrono::seconds(59));
  EXPECT_TRUE(table.count_failed_token(a));  // still inside the window
  // Now 119 s after the first failures and 60 s after the last, so the count is over whether it
  // runs from the first or from the latest one.
  clock.advance(std::chrono::seconds(60));
  EXPECT_FALSE(table.count_failed_token(a));  // purged: count starts at 1 again
}

// A flood of failures from ever new addresses keeps the table bounded, those beyond it refused
// at once.
TEST(AccessRules, TheFailedTokenTableStaysBounded) {
  rt::ManualClock clock;
  FailedTokenTable table(clock);
  std::size_t refused = 0;
  // The two middle numbers make each address different: i = 300 gives 10.1.44.1. The clock stands
  // still, so no entry expires to make room.
  for (int i = 0; i < 5000; ++i)
    refused += table.count_failed_token(boost::asio::ip::make_address(fmt::format("10.{}.{}.1", i / 256, i % 256)));
  // The table holds 4096 addresses. The other 904 are refused on their very first failure, without
  // an entry of their own.
  EXPECT_EQ(refused, 5000u - 4096u);
}

// A request is a phone's only when all of these hold: the marker header is there, remote access is
// on, and the peer is neither loopback nor one of this machine's own addresses. The token is sent
// in every case, so it alone never makes a phone.
TEST(AccessRules, PhoneCallClassification) {
  ServerConfig cfg = settings_copies::fresh_server_config();
  cfg.remote_enabled = true;
  cfg.remote_token = kToken;
  HeaderList with;
  with.add("x-trune-remote", "1");
  with.add("x-trune-token", kToken);
  HeaderList without;
  without.add("x-trune-token", kToken);
  // Passed as a function, so the set of own addresses is produced only when the classification
  // calls for it.
  auto own = [] { return std::set<IpAddress>{boost::asio::ip::make_address("192.168.1.20")}; };
  // Keeps the address of the header list, which is why the lists are named variables that outlive
  // the calls.
  auto facts = [](const HeaderList& h, const char* peer) {
    return RequestFacts{"GET", "/api/items", std::nullopt, &h, boost::asio::ip::make_address(peer)};
  };
  EXPECT_EQ(classify_api_use(cfg, facts(with, "192.168.1.30"), own), ApiUse::Phone);
  // The mapped form still counts as a LAN phone, though the failed-token table keeps the two forms
  // apart.
  EXPECT_EQ(classify_api_use(cfg, facts(with, "::ffff:192.168.1.30"), own), ApiUse::Phone);
  EXPECT_EQ(classify_api_use(cfg, facts(with, "127.0.0.1"), own), ApiUse::Api);
  EXPECT_EQ(classify_api_use(cfg, facts(with, "192.168.1.20"), own), ApiUse::Api);
  EXPECT_EQ(classify_api_use(cfg, facts(without, "192.168.1.30"), own), ApiUse::Api);
  cfg.remote_enabled = false;
  EXPECT_EQ(classify_api_use(cfg, facts(with, "192.168.1.30"), own), ApiUse::Api);
}

// A key opens the overlay pages' lane only for the files of its own play, counted for the page
// it was sent to, and only while it lives; no header a client sends does. A page's answer to a
// play counts once, and the keys of a socket that is no page any more are known as gone, also
// one minted as the socket went.
TEST(AccessRules, PlayKeysNameTheirPlaysFilesAndTheirPage) {
  rt::ManualClock clock;
  // Keys live ten minutes and at most eight are kept. Only five are minted before the clock moves,
  // so none is pushed out early.
  PlayKeys keys(clock, std::chrono::minutes(10), 8);
  // Must come before minting: a key for a socket that was never opened is born gone, as `page-z`
  // shows further down.
  keys.open_socket("page-a");
  keys.open_socket("page-b");
  // Folds an unknown key, a path outside the play and a gone page into one nullopt. Where gone
  // must be told from unknown, the checks call owner_of directly.
  auto page_of = [&](std::string_view key, std::string_view path) -> std::optional<std::string> {
    auto owner = keys.owner_of(key, path);
    if (!owner || owner->gone) return std::nullopt;
    return owner->socket;
  };
  OverlayPlay play;
  play.play_id = "p1";
  // Stored percent-encoded; the path is later asked for both encoded and decoded, and both must
  // match.
  play.sound = OverlaySound{"http://127.0.0.1:7840/media/air%20horn.wav", 1, 0, std::nullopt};
  play.visual.emplace();
  play.visual->kind = "image";
  play.visual->url = "http://127.0.0.1:7840/packs/media/pic.gif";
  // The file name would fit, but the host is another one, so the key must not open
  // `/media/said.wav` here.
  play.tts = OverlaySound{"http://example.com/media/said.wav", 1, 0, std::nullopt};  // not this server's
  const std::string key = keys.mint(play, "page-a");
  EXPECT_EQ(key.size(), 32u);
  // Each mint gives a new key, even for the same play, because the key also names the page it was
  // sent to.
  EXPECT_NE(keys.mint(play, "page-b"), key);

  // The whole path has to match, not just the file name: the horn under `/packs/media/` is
  // refused. A key with one character missing is unknown.
  const struct {
    std::string key;
    const char* path;
    std::optional<std::string> page;
  } asks[] = {
      {key, "/media/air%20horn.wav", "page-a"},
      {key, "/media/air horn.wav", "page-a"},
      {key, "/packs/media/pic.gif", "page-a"},
      {key, "/media/other.wav", std::nullopt},  // a file of no play of this key
      {key, "/media/said.wav", std::nullopt},
      {key, "/packs/media/air%20horn.wav", std::nullopt},
      {"", "/media/air%20horn.wav", std::nullopt},
      {key.substr(1), "/media/air%20horn.wav", std::nullopt},
  };
  for (const auto& a : asks) EXPECT_EQ(page_of(a.key, a.path), a.page) << a.key << " " << a.path;
  // An answer counts only from a page that was sent the play, and only for a play that was minted.
  // These refused tries must not use up the one answer of `page-a` that follows.
  EXPECT_FALSE(keys.first_answer("p1", "page-c"));
  EXPECT_FALSE(keys.first_answer("p2", "page-a"));
  EXPECT_TRUE(keys.first_answer("p1", "page-a"));
  EXPECT_FALSE(keys.first_answer("p1", "page-a")) << "a repeated answer counted again";

  // A socket that gave its place up: its keys, and one minted for it as it went, are gone ones.
  const std::string kept = keys.mint(play, "page-b");
  // From here the keys of `page-b` still resolve, but to an owner marked gone. That is a different
  // result from the nullopt of an unknown key.
  keys.forget_socket("page-b");
  const std::string as_it_went = keys.mint(play, "page-b");
  const std::string never_a_page = keys.mint(play, "page-z");
  for (const std::string* k : {&kept, &as_it_went, &never_a_page}) {
    const auto owner = keys.owner_of(*k, "/media/air%20horn.wav");
    EXPECT_TRUE(owner && owner->gone) << *k;
  }
  // This page was sent the play and had not answered yet; being gone is what makes its answer not
  // count.
  EXPECT_FALSE(keys.first_answer("p1", "page-b"));
  EXPECT_EQ(page_of(key, "/media/air%20horn.wav"), "page-a") << "another page's keys went too";

  // The clock has not moved until now, so all keys so far are exactly ten minutes old, and that
  // already counts as expired. Gone keys expire as live ones do.
  clock.advance(std::chrono::minutes(10));
  EXPECT_EQ(keys.owner_of(key, "/media/air%20horn.wav"), std::nullopt);
  EXPECT_EQ(keys.owner_of(as_it_went, "/media/air%20horn.wav"), std::nullopt);
  // A flood of plays keeps only the newest keys.
  const std::string first = keys.mint(play, "page-a");
  // Eight newer keys fill the whole capacity and push `first` out. Time stands still here, so
  // expiry cannot be the cause.
  for (int i = 0; i < 8; ++i) keys.mint(play, "page-a");
  EXPECT_EQ(keys.owner_of(first, "/media/air%20horn.wav"), std::nullopt);

  // The cookie's name must match exactly, so `xqbplay` gives nothing. Its value is a list split at
  // dots, and empty pieces are dropped: `.abc..` yields just `abc`.
  const struct {
    const char* cookie;
    std::vector<std::string_view> keys;
  } cookies[] = {{"qbplay=abc", {"abc"}},    {"x=1; qbplay=abc.def; y=2", {"abc", "def"}},
                 {"xqbplay=abc", {}},        {"qbplay=", {}},
                 {"qbplay=.abc..", {"abc"}}, {"", {}}};
  for (const auto& c : cookies) EXPECT_EQ(play_keys_of(c.cookie), c.keys) << c.cookie;
  // The second argument caps how many keys are read from one cookie, here two of the four.
  EXPECT_EQ(play_keys_of("qbplay=a.b.c.d", 2).size(), 2u);
}

}  // namespace
}  // namespace qb::server
