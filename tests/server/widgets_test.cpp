// The widget data and socket over loopback (keep-alive rules on a manual clock), the widget
// links, and the QR codes the commands hand out.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "log/log.hpp"
#include "server/remote.hpp"
#include "server/widgets.hpp"
#include "support.hpp"
#include "widget_feed/widget_feed.hpp"

namespace qb::server::testing {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// A widget page: reads (and so answers pings) only when told to, counting the pings it saw.
class WidgetClient {
 public:
  explicit WidgetClient(std::uint16_t port, std::string origin = "") {
    ws_.next_layer().connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set("origin", origin);
    }));
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++pings;
    });
    websocket::response_type res;
    beast::error_code ec;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), "/widget/ws", ec);
    if (ec) refused = res.result_int();
  }
  ~WidgetClient() { stop_reading(); }

  std::optional<std::string> read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  // Reads in the background from now on: every ping gets its pong.
  void answer_pings() {
    reader_ = std::thread([this] {
      while (read()) texts.fetch_add(1);
      gone = true;
    });
  }
  void stop_reading() {
    if (!reader_.joinable()) return;
    beast::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    reader_.join();
  }
  void send(const std::string& text) { ws_.write(boost::asio::buffer(text)); }
  // The server may cut the connection while the frame is still going out.
  void try_send(const std::string& text) {
    beast::error_code ec;
    ws_.write(boost::asio::buffer(text), ec);
  }

  unsigned refused = 0;
  std::atomic<int> pings{0}, texts{0};
  std::atomic<bool> gone{false};

 private:
  boost::asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  std::thread reader_;
};

class Widgets : public ::testing::Test {
 protected:
  Widgets() {
    broadcast = std::make_shared<OverlayBroadcast>(make_overlay_broadcast());
    services = std::make_shared<FakeServices>();
    ServerConfig config = Harness::default_config();
    config.overlay_port = 0;
    settings_tx.send(config);
    ServerDeps deps;
    deps.services = services;
    deps.plays = std::make_shared<FakePlays>(broadcast, services);
    deps.broadcast = broadcast;
    deps.widgets = feed;
    deps.settings =
        std::make_shared<WatchSettingsSource<ServerConfig>>(settings_tx, [](const ServerConfig& c) { return c; });
    ServerOptions options;
    options.clock = &clock;
    options.widget_socket.timers = &clock;
    server = std::make_unique<OverlayServer>(runtime, deps, options);
    server->start();
    services->wait_status([](const FakeServices::Status& s) { return s.port != 0; });
    port = services->status().port;
  }
  ~Widgets() override {
    server->stop();
    runtime.shutdown();
  }
  bool sockets_are(std::size_t n) {
    return services->wait_for([&] { return feed->socket_count() == n; });
  }
  // The server has handled the tick that was due and scheduled the next.
  bool ticks_pending(std::size_t n) {
    return services->wait_for([&] { return clock.pending() == n; });
  }
  // The server has noted `n` frames from pages in all, so the clock may move past them.
  bool frames_heard(std::size_t n) {
    return services->wait_for([&] { return feed->frames_heard() == n; });
  }

  rt::ManualClock clock;
  rt::Runtime runtime{2, 2};
  std::shared_ptr<OverlayBroadcast> broadcast;
  std::shared_ptr<FakeServices> services;
  std::shared_ptr<WidgetFeed> feed = std::make_shared<WidgetFeed>();
  rt::WatchSender<ServerConfig> settings_tx{Harness::default_config()};
  std::unique_ptr<OverlayServer> server;
  std::uint16_t port = 0;
};

TEST_F(Widgets, DataIsServedAndPushedOnEveryChange) {
  auto data = get(port, "/widget/data");
  EXPECT_EQ(data.status, 200u);
  EXPECT_EQ(data.body, "{}");
  EXPECT_EQ(data.header("content-type"), "application/json");
  EXPECT_EQ(data.header("cache-control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(http_call(port, {.method = "HEAD", .target = "/widget/data"}).status, 200u);
  EXPECT_EQ(http_call(port, {.method = "POST", .target = "/widget/data"}).status, 405u);

  WidgetClient page(port);
  ASSERT_EQ(page.refused, 0u);
  EXPECT_EQ(page.read(), "{}");
  const std::string goal = R"({"currency":"eur","goal":{"title":"Mic","raised":500,"target":1000}})";
  feed->publish(goal);
  EXPECT_EQ(page.read(), goal);
  EXPECT_EQ(get(port, "/widget/data").body, goal);
  feed->publish(goal);  // unchanged data is not sent again
  feed->publish("{\"name\":\"a\xff\xc3\"}");
  EXPECT_EQ(page.read(), "{\"name\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\"}");
  EXPECT_EQ(get(port, "/widget/data").body, "{\"name\":\"a\xff\xc3\"}");  // the bytes as they are
}

// Widget pages send nothing worth keeping: a message over a few KiB ends its socket before it
// is buffered, and the pages one instance admits are capped like the overlay's.
TEST_F(Widgets, FloodsEndAtTheLimits) {
  std::vector<std::unique_ptr<WidgetClient>> pages;
  for (int i = 0; i < 32; ++i) {
    pages.push_back(std::make_unique<WidgetClient>(port));
    ASSERT_EQ(pages.back()->refused, 0u) << i;
  }
  ASSERT_TRUE(sockets_are(32));
  WidgetClient extra(port);
  EXPECT_EQ(extra.refused, 503u);

  pages[0]->try_send(std::string(64 * 1024, 'x'));
  pages[1]->send(std::string(2 * 1024, 'x'));  // within the limit: ignored, the socket stays
  ASSERT_TRUE(sockets_are(31));
  EXPECT_EQ(pages[1]->read(), "{}");
  while (pages[0]->read()) {
  }
  WidgetClient again(port);  // the place was given back
  EXPECT_EQ(again.refused, 0u);
  pages.clear();
}

TEST_F(Widgets, OriginsAndRefresherWakeUps) {
  EXPECT_EQ(WidgetClient(port, fmt::format("http://127.0.0.1:{}", port + 1)).refused, 403u);
  // With the token the access rules let a foreign page through; the socket's own rule refuses it.
  auto refused = http_call(port, {.target = "/widget/ws?token=Tok3nTok3nTok3nTok3nTok3",
                                  .headers = {{"connection", "Upgrade"},
                                              {"upgrade", "websocket"},
                                              {"sec-websocket-version", "13"},
                                              {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                              {"origin", "https://evil.example"}}});
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.body, R"({"error":"cross-site websocket"})");
  EXPECT_FALSE(feed->refresh_wakeup().try_take());  // refusals count nothing

  {
    WidgetClient first(port, fmt::format("http://127.0.0.1:{}", port));
    ASSERT_EQ(first.refused, 0u);
    ASSERT_TRUE(sockets_are(1));
    EXPECT_TRUE(feed->refresh_wakeup().try_take());
    WidgetClient second(port);
    ASSERT_EQ(second.refused, 0u);
    ASSERT_TRUE(sockets_are(2));
    EXPECT_FALSE(feed->refresh_wakeup().try_take());
  }
  ASSERT_TRUE(sockets_are(0));
  WidgetClient again(port);
  ASSERT_TRUE(sockets_are(1));
  EXPECT_TRUE(feed->refresh_wakeup().try_take());
}

TEST_F(Widgets, SilentClientIsDroppedNinetySecondsAfterConnecting) {
  WidgetClient page(port);
  ASSERT_TRUE(sockets_are(1));
  ASSERT_TRUE(ticks_pending(1));  // the first ping went out at once
  for (int i = 0; i < 2; ++i) {
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(ticks_pending(1));
    EXPECT_EQ(feed->socket_count(), 1u);
  }
  clock.advance(std::chrono::seconds(30));  // 90 s: more than 75 s of silence
  EXPECT_TRUE(sockets_are(0));
  EXPECT_EQ(page.read(), "{}");  // what was sent before the drop
  EXPECT_EQ(page.read(), std::nullopt);
}

TEST_F(Widgets, AnyFrameRestartsTheSilenceAllowance) {
  WidgetClient page(port);
  ASSERT_TRUE(ticks_pending(1));
  clock.advance(std::chrono::seconds(45));  // tick at 30
  ASSERT_TRUE(ticks_pending(1));
  page.send("ignored");
  feed->publish(R"({"currency":"usd"})");
  EXPECT_EQ(page.read(), "{}");
  EXPECT_EQ(page.read(), R"({"currency":"usd"})");  // the two pings before it got their pongs
  EXPECT_EQ(page.pings, 2);
  ASSERT_TRUE(frames_heard(3));  // the text and both pongs, all at 45 s
  // Silent again from 45 s: alive at 60, 90 and 120 (75 s exactly), dropped at 150.
  ASSERT_TRUE(sockets_are(1));
  for (int i = 0; i < 3; ++i) {
    clock.advance(std::chrono::seconds(i == 0 ? 15 : 30));
    ASSERT_TRUE(ticks_pending(1)) << i;
  }
  clock.advance(std::chrono::seconds(30));
  EXPECT_TRUE(sockets_are(0));
}

TEST_F(Widgets, ClientAnsweringPingsStaysAndARebindEndsIt) {
  WidgetClient page(port);
  page.answer_pings();
  ASSERT_TRUE(ticks_pending(1));
  for (int i = 1; i <= 10; ++i) {
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(ticks_pending(1)) << i;
    ASSERT_TRUE(services->wait_for([&] { return page.pings >= i + 1; })) << i;
    ASSERT_TRUE(frames_heard(static_cast<std::size_t>(i) + 1)) << i;  // its pong, before the clock moves on
  }
  EXPECT_EQ(feed->socket_count(), 1u);

  ServerConfig moved = settings_tx.borrow();
  moved.overlay_port = free_port();
  settings_tx.send(moved);
  EXPECT_TRUE(sockets_are(0));
  EXPECT_TRUE(services->wait_for([&] { return page.gone.load(); }));
}

// With every place taken and the real ping period, a stale widget page that does not answer
// when asked gives way to a new one within seconds; the live page that said hello and answers
// stays.
TEST_F(Widgets, WithEveryPlaceTakenAStalePageGivesWayWithinSecondsOfBeingAsked) {
  const ServerOptions defaults;
  std::vector<std::unique_ptr<WidgetClient>> pages;
  for (std::size_t i = 0; i < defaults.max_widget_clients; ++i) pages.push_back(std::make_unique<WidgetClient>(port));
  ASSERT_TRUE(sockets_are(defaults.max_widget_clients));
  pages[0]->send(R"({"type":"hello"})");
  ASSERT_TRUE(frames_heard(1));
  pages[0]->answer_pings();                                 // the live page; the rest read nothing
  ASSERT_TRUE(ticks_pending(defaults.max_widget_clients));  // every first ping went out
  ASSERT_TRUE(frames_heard(2));                             // the live page's answer to its first

  clock.advance(std::chrono::seconds(5));  // all silent longer than the answer time, well within a ping period
  WidgetClient early(port);
  EXPECT_EQ(early.refused, 0u);  // in the place of one that never said hello; every quiet page is asked
  ASSERT_TRUE(frames_heard(3));  // the live page answered

  clock.advance(defaults.widget_socket.give_way_answer);
  WidgetClient newcomer(port);
  EXPECT_EQ(newcomer.refused, 0u);
  EXPECT_EQ(newcomer.read(), "{}");
  EXPECT_TRUE(sockets_are(defaults.max_widget_clients));
  EXPECT_FALSE(pages[0]->gone);
  EXPECT_LT(std::chrono::seconds(5) + defaults.widget_socket.give_way_answer, defaults.widget_socket.ping_period);
}

// A program holding every other place with sockets that answer pings and never say a word, and
// opening more: the page that said hello keeps its place, the first newcomer takes the place of
// the program's oldest socket, and each one after it, back right after a cut, takes the place of
// the one just back before it, so no newcomer is refused and the program's other sockets stay.
TEST_F(Widgets, APageThatSaidHelloKeepsItsPlaceAgainstAProgramHoldingEveryOther) {
  const ServerOptions defaults;
  WidgetClient page(port);
  ASSERT_EQ(page.read(), "{}");
  page.send(R"({"type":"hello"})");
  ASSERT_TRUE(frames_heard(1));
  page.answer_pings();
  std::vector<std::unique_ptr<WidgetClient>> program;
  for (std::size_t i = 1; i < defaults.max_widget_clients; ++i) {
    program.push_back(std::make_unique<WidgetClient>(port));
    program.back()->answer_pings();
  }
  ASSERT_TRUE(sockets_are(defaults.max_widget_clients));
  clock.advance(defaults.page_standing.join_grace + std::chrono::seconds(1));  // every page past its grace
  const std::size_t held = program.size();
  const std::size_t newcomers = 2 * defaults.page_standing.churn_limit;
  for (std::size_t i = 0; i < newcomers; ++i) {
    program.push_back(std::make_unique<WidgetClient>(port));
    EXPECT_EQ(program.back()->refused, 0u) << i;
    program.back()->answer_pings();
  }
  auto gone = [&](std::size_t from, std::size_t to) {
    return std::count_if(program.begin() + std::ptrdiff_t(from), program.begin() + std::ptrdiff_t(to),
                         [](const auto& c) { return c->gone.load(); });
  };
  EXPECT_TRUE(services->wait_for([&] { return gone(0, program.size()) == std::ptrdiff_t(newcomers); }))
      << gone(0, program.size()) << " cut for " << newcomers << " newcomers";
  // The first newcomer, and the one after it (the first newcomer is within its grace), took held places.
  EXPECT_EQ(gone(0, held), 2);
  EXPECT_TRUE(sockets_are(defaults.max_widget_clients));
  EXPECT_FALSE(page.gone);
}

TEST(WidgetLinks, FollowTheLoopbackServerBase) {
  auto urls = live_widgets_urls_body("http://127.0.0.1:7840");
  ASSERT_TRUE(urls);
  EXPECT_EQ(urls->goal, "http://127.0.0.1:7840/widget/goal");
  EXPECT_EQ(urls->top, "http://127.0.0.1:7840/widget/top");
  EXPECT_EQ(urls->recent, "http://127.0.0.1:7840/widget/recent");
  EXPECT_EQ(live_widgets_urls_body("http://127.0.0.1:7840//")->top, "http://127.0.0.1:7840/widget/top");
  for (const char* bad :
       {"", "http://127.0.0.1", "http://127.0.0.1:80", "https://127.0.0.1:7840", "http://localhost:7840",
        "http://10.0.0.2:7840", "http://127.0.0.1:99999", "http://127.0.0.1:x"}) {
    auto r = live_widgets_urls_body(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "err.overlayNotReady") << bad;
  }
}

TEST(WidgetLinks, NoneWhileTheServerHasAnError) {
  ServerStatusView status{"", "http://127.0.0.1:7840", std::nullopt, std::nullopt};
  EXPECT_EQ(live_widgets_urls_of(status)->goal, "http://127.0.0.1:7840/widget/goal");
  status.server_error = "cannot bind 127.0.0.1:7841: in use";  // the old base is still in the status
  auto r = live_widgets_urls_of(status);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "err.overlayNotReady");
}

TEST(WidgetData, LossyUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ü €", "plain ü €"},
      {"\xff", "\xEF\xBF\xBD"},
      {"a\xe2\x82", "a\xEF\xBF\xBD"},                            // a cut sequence is one replacement
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three
      {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

// The dark modules of a drawn code, read back from its path.
struct Drawn {
  int size = 0, module = 0;
  std::vector<std::pair<int, int>> dark;
};
Drawn read_svg(const std::string& svg) {
  Drawn d;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(width="(\d+)" height="\d+" viewBox="0 0 (\d+) \d+")re")));
  d.size = std::stoi(m[1]);
  EXPECT_EQ(m[1], m[2]);
  std::regex square(R"(M(\d+) (\d+)h(\d+)v\d+h-\d+z)");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), square); it != std::sregex_iterator(); ++it) {
    d.module = std::stoi((*it)[3]);
    d.dark.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  }
  return d;
}

// zbarimg's reading of the drawn code, or none when the tool is missing.
std::optional<std::string> decode(const Drawn& d, const std::filesystem::path& dir) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) return std::nullopt;
  std::vector<unsigned char> px(static_cast<std::size_t>(d.size * d.size), 255);
  for (auto [x, y] : d.dark)
    for (int r = 0; r < d.module; ++r)
      for (int c = 0; c < d.module; ++c) px[static_cast<std::size_t>((y + r) * d.size + x + c)] = 0;
  auto file = dir / "code.pgm";
  {
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << d.size << " " << d.size << "\n255\n";
    out.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
  }
  std::string cmd = "zbarimg -q --raw -Sbinary " + file.string() + " 2>/dev/null";
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    pclose(p);
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(RemoteQr, DrawsAReadableCodeOfAtLeast240Pixels) {
  qb::testing::TempDir dir;
  const std::string link = "http://192.168.1.20:7840/remote?token=AbCdEfGhIjKlMnOpQrStUvWx";
  std::string svg = render_qr_svg(link);
  EXPECT_TRUE(svg.starts_with(
      R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1")"));
  EXPECT_NE(svg.find(R"(fill="#fffaf0")"), std::string::npos);
  EXPECT_NE(svg.find(R"(fill="#1f1a17")"), std::string::npos);
  Drawn d = read_svg(svg);
  // A code of N modules: s = ceil(240 / (N + 8)), W = (N + 8) s.
  int n = d.size / d.module - 8;
  EXPECT_EQ(d.module, std::max(1, (240 + n + 7) / (n + 8)));
  EXPECT_GE(d.size, 240);
  if (auto read = decode(d, dir.path())) {
    EXPECT_EQ(*read, link);
  }

  Drawn small = read_svg(render_qr_svg("HELLO"));  // version 1: 21 modules, 9 px each
  EXPECT_EQ(small.module, 9);
  EXPECT_EQ(small.size, 261);

  log::Capture logs;
  EXPECT_EQ(render_qr_svg(std::string(4000, 'x')), "");
  EXPECT_EQ(logs.count(log::Level::error, "qr code for remote url failed: "), 1u);
}

TEST(RemoteQr, TipAddressesAreNormalisedHttpOnly) {
  const std::pair<const char*, const char*> good[] = {
      {"HTTP://Example.COM", "http://example.com/"},
      {"https://tips.example:443/me?x=1#top", "https://tips.example/me?x=1#top"},
      {"  http://tips.example:8080/a b ", "http://tips.example:8080/a%20b"},
  };
  for (auto [in, out] : good) {
    auto r = normalize_web_url(in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, out);
  }
  for (const char* bad :
       {"ftp://example.com/x", "example.com", "", "http://", "http://host:99999/", "javascript:alert(1)"}) {
    auto r = normalize_web_url(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "err.badUrl");
  }
}

}  // namespace
}  // namespace qb::server::testing
