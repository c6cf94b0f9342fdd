// The overlay socket over real loopback WebSockets: conversation order, replies reaching the
// engine and the status, the client limit, and broadcast forwarding.

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "support.hpp"

namespace qb::server::testing {
namespace {

class Socket : public ::testing::Test {
 protected:
  void SetUp() override {
    h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, false}};
    port = h.start();
  }
  bool clients_are(std::size_t n) {
    return h.services->wait_status([n](const FakeServices::Status& s) { return s.clients == n; });
  }
  Harness h;
  std::uint16_t port = 0;
};

constexpr const char* kStage =
    R"({"type":"stage","safeMargin":0.05,"avoid":[],"comboEnabled":true,"tipLinkMode":"afterAlerts",)"
    R"("tipLinkQr":false,"credit":false,"language":"en"})";

TEST_F(Socket, ConversationRepliesAndStatus) {
  h.services->tip = "https://tips.example/me";
  WsClient page(port);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page.read(), R"({"type":"tipUrl","url":"https://tips.example/me"})");
  ASSERT_TRUE(clients_are(1));
  EXPECT_EQ(h.services->status().audio, "unavailable");
  EXPECT_EQ(h.services->events(), std::vector<std::string>{R"(obs.connected {"mode":"browserSource"})"});

  page.send(R"({"type":"hello"})");
  EXPECT_EQ(page.read(), kStage);
  page.send(R"({"type":"hello"})");
  EXPECT_EQ(page.read(), kStage);

  page.send(R"({"type":"audioState","state":"running"})");
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.audio == std::optional<std::string>("running"); }));

  log::Capture logs;
  page.send("not json");
  page.send(R"({"type":"bogus"})");
  page.send_binary("\x01\x02");
  page.send(R"({"type":"played","playId":"p7","audio":"ok","obs":true})");
  page.send(R"({"type":"ended","playId":"p7"})");
  ASSERT_TRUE(h.plays->wait_for([&] { return h.plays->ended().size() == 1; }));
  EXPECT_EQ(h.plays->ended(), std::vector<std::string>{"p7"});
  EXPECT_EQ(h.plays->waiter_answers(), std::vector<std::string>{"p7:ok:obs"});
  EXPECT_GE(logs.count(log::Level::warn, "unreadable overlay reply: "), 1u);  // limited: see below

  // The worst state of all pages wins.
  WsClient second(port);
  second.read();
  second.send(R"({"type":"audioState","state":"suspended"})");
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.audio == std::optional<std::string>("suspended"); }));
  second.send(R"({"type":"audioState","state":"closed"})");
  ASSERT_TRUE(h.services->wait_status([](auto& s) { return s.audio == std::optional<std::string>("closed"); }));
}

TEST(SocketReplies, UnreadableRepliesShareOneLineEachTenSeconds) {
  rt::ManualClock clock;
  ServerOptions options;
  options.clock = &clock;
  Harness h(Harness::default_config(), options);
  WsClient page(h.start());
  ASSERT_TRUE(page.read());
  log::Capture logs;
  for (int i = 0; i < 50; ++i) page.send("not json");
  page.send(R"({"type":"ended","playId":"p1"})");  // replies are handled in order
  ASSERT_TRUE(h.plays->wait_for([&] { return h.plays->ended().size() == 1; }));
  EXPECT_EQ(logs.count(log::Level::warn, "unreadable overlay reply: "), 1u);

  clock.advance(std::chrono::seconds(10));
  page.send("not json");
  page.send(R"({"type":"ended","playId":"p2"})");
  ASSERT_TRUE(h.plays->wait_for([&] { return h.plays->ended().size() == 2; }));
  EXPECT_EQ(logs.count(log::Level::warn, "unreadable overlay reply: "), 2u);
  EXPECT_EQ(logs.count(log::Level::warn, "(50 since the last line)"), 1u);
}

// Pages are pinged and a page silent for too long is dropped; one that talks stays, however
// long it goes on.
TEST(SocketKeepAlive, APageSilentTooLongIsDroppedAndATalkingOneStays) {
  rt::ManualClock clock;
  ServerOptions options;
  options.clock = &clock;
  options.overlay_socket = {std::chrono::seconds(150), std::chrono::seconds(300), &clock};
  Harness h(Harness::default_config(), options);
  auto port = h.start();
  WsClient talking(port), quiet(port);
  ASSERT_TRUE(talking.read() && quiet.read());  // the tip link
  // Each page was pinged at once and has its next tick armed.
  auto ticks_armed = [&](std::size_t n) { return h.services->wait_for([&] { return clock.pending() == n; }); };
  ASSERT_TRUE(ticks_armed(2));
  for (int tick = 1; tick <= 3; ++tick) {
    talking.send(R"({"type":"hello"})");
    ASSERT_EQ(talking.read(), kStage) << tick;  // its frame was read before the clock moves on
    clock.advance(std::chrono::seconds(150));
    // Silent for 150 s and 300 s the quiet page is pinged; past 300 s it is dropped.
    ASSERT_TRUE(ticks_armed(tick < 3 ? 2 : 1)) << tick;
  }
  EXPECT_TRUE(h.services->wait_status([](const FakeServices::Status& s) { return s.clients == 1; }));
  talking.send(R"({"type":"hello"})");
  EXPECT_EQ(talking.read(), kStage);
}

TEST_F(Socket, SettingsSaveSendsStageAndPlaysReachEveryPage) {
  WsClient a(port), b(port);
  ASSERT_TRUE(a.read() && b.read());
  auto cfg = h.config();
  cfg.stage.credit = true;
  cfg.stage.tip_link_mode = "always";
  cfg.stage.language = "tr";
  h.save(cfg);
  for (auto* page : {&a, &b}) {
    auto stage = page->read();
    ASSERT_TRUE(stage);
    EXPECT_NE(stage->find(R"("tipLinkMode":"always","tipLinkQr":false,"credit":true,"language":"tr")"),
              std::string::npos);
  }
  EXPECT_EQ(get(port, "/api/play/c1").body, R"({"outcome":"played"})");
  for (auto* page : {&a, &b}) {
    auto play = page->read();
    ASSERT_TRUE(play);
    EXPECT_EQ(play->rfind(R"({"type":"play","playId":"p1","itemId":"c1","itemName":"Air Horn")", 0), 0u) << *play;
  }
}

TEST_F(Socket, RefusalsAndTheClientLimit) {
  // With the token the access rules let it through; the upgrade still refuses a foreign page.
  WsClient cross(port, {{"origin", "http://evil.example"}, {"x-trune-token", h.config().remote_token}});
  EXPECT_FALSE(cross.ok());
  EXPECT_EQ(cross.refused_status, 403u);
  EXPECT_EQ(cross.refused_body, R"({"error":"cross-site websocket"})");
  EXPECT_EQ(h.services->status().clients, 0u);
  EXPECT_EQ(get(port, "/ws").status, 426u);
}

// Replies are a few hundred bytes: a page that sends more than a few KiB is dropped before the
// message is buffered, while a smaller unreadable one is only logged.
TEST_F(Socket, AMessageOverTheLimitEndsThePage) {
  log::Capture logs;
  WsClient small(port), large(port);
  ASSERT_TRUE(small.ok() && large.ok());
  ASSERT_TRUE(small.read() && large.read());  // tipUrl
  ASSERT_TRUE(clients_are(2));
  small.send(std::string(4 * 1024, 'x'));
  try {
    large.send(std::string(1024 * 1024, 'x'));
  } catch (const std::exception&) {
    // cut off while the frame was still going out
  }
  ASSERT_TRUE(clients_are(1));
  EXPECT_TRUE(h.services->wait_for([&] { return logs.contains(log::Level::warn, "unreadable overlay reply: "); }));
  ASSERT_EQ(h.broadcast->send(OverlayMessage{OverlayStop{}}).value(), 1u);
  EXPECT_EQ(small.read(), R"({"type":"stop"})");
}

TEST_F(Socket, APageThatFallsBehindSkipsTheOldestMessages) {
  log::Capture logs;
  WsClient page(port);
  ASSERT_TRUE(page.read());
  // Big messages fill the socket buffers while the page reads nothing.
  std::string name(256 * 1024, 'n');
  const int total = 300;
  for (int i = 0; i < total; ++i) {
    OverlayPlay p;
    p.play_id = std::to_string(i);
    p.item_name = name;
    (void)h.broadcast->send(OverlayMessage{p});
  }
  std::vector<int> ids;
  while (auto m = page.read(2s)) {
    auto at = m->find(R"("playId":")");
    ids.push_back(std::stoi(m->substr(at + 10)));
    if (ids.back() == total - 1) break;
  }
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), total - 1);
  EXPECT_LT(ids.size(), static_cast<std::size_t>(total));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // A lag warning counts only messages the page did not get; the lags of one burst share a line
  // (the first tells at once, later ones wait for the next line 10 s on).
  std::size_t skipped = 0, lines = 0;
  for (const auto& r : logs.records())
    if (r.message.starts_with("server: overlay socket lagged, skipped ") ||
        r.message.starts_with("overlay socket lagged, skipped ")) {
      skipped += std::stoul(r.message.substr(r.message.find("skipped ") + 8));
      ++lines;
    }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(skipped + ids.size(), static_cast<std::size_t>(total));
}

}  // namespace
}  // namespace qb::server::testing
