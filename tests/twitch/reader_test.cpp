/*
 * Runs the chat reader against a loopback WebSocket server whose script plays Twitch's side, while
 * the reader's waits run on a manual clock. A test first waits in real time until the reader has
 * set its timer, then advances the clock, so minutes of waiting pass at once and can be checked to
 * the millisecond. Results are read from the frames the server received, the status hub and the
 * engine's activity log. Server scripts run beside the test, so shared counters are atomic or
 * locked.
 */
#include "twitch/reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "engine/play_world.hpp"
#include "log/log.hpp"
#include "netkit/netkit.hpp"
#include "runtime/runtime.hpp"
#include "status/hub.hpp"
#include "testing/eventually.hpp"

namespace qb::twitch {
namespace {

using namespace std::chrono_literals;
using engine::testing::PlayWorld;
using qb::testing::eventually;

// The engine on a manual clock, the shared state, and a chat reader pointed at a loopback server.
struct ChatWorld {
  PlayWorld p;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::atomic<bool> connected_once{false};
  std::vector<std::string> usage;
  std::mutex usage_mu;
  netkit::WsServer server;
  rt::Runtime runtime{2, 1};

  // The cards are in the library before the reader starts: the server may send its lines at once.
  explicit ChatWorld(netkit::WsScript script, std::vector<Item> cards = {}) : server(std::move(script)) {
    for (auto& c : cards) p.save(std::move(c));
    state->store = p.w.store;
    state->engine = p.w.engine;
    state->status = p.w.hub;
    p.settings([&](Settings& s) {
      s.twitch = {true, "Foo"};
      // Together with the overlap mode this keeps lines that arrive back to back from holding up
      // each other's plays.
      s.viewer_limit_secs = 0;
      s.play_mode = PlayMode::Overlap;
    });
    ChatReaderOptions o;
    o.url = server.url();
    // One manual clock gives both the time and the timers, so advance() drives the reader's waits
    // and pending() counts those still open.
    o.clock = &p.w.clock;
    o.timers = &p.w.clock;
    o.connected_once = &connected_once;
    o.record_usage = [this](std::string_view e, std::string props) {
      std::lock_guard g(usage_mu);
      usage.push_back(std::string(e) + props);
    };
    spawn_chat_reader(state, runtime, std::move(o));
  }
  // The reader's options point into this object, at the clock, the flag and the usage list, so the
  // runtime is stopped before any member is destroyed.
  ~ChatWorld() { runtime.shutdown(); }

  status::ServiceStatus twitch() { return p.status().twitch; }
  bool twitch_is(const char* word, const std::string& detail) {
    auto t = twitch();
    return t.state == word && t.detail == detail;
  }
  std::size_t pending() { return p.w.clock.pending(); }
  // The reader has failed attempt `n` and sleeps on its one timer.
  bool backing_off_after(std::size_t n) {
    // The pending timer is part of the condition because advancing the clock before the reader has
    // gone to sleep would not shorten that sleep, and the next connection would not come.
    return eventually([&] { return server.requests().size() == n && twitch().state == "error" && pending() == 1; });
  }
};

// Reads the four login lines; false when the client went away first.
bool read_login(netkit::WsPeer& peer) {
  // CAP, PASS, NICK and JOIN, in that order.
  for (int i = 0; i < 4; ++i)
    if (!peer.read()) return false;
  return true;
}

// Both cooldowns are zero so that messages following at once can each trigger the card.
Item keyword_card(std::string id, std::vector<Trigger> triggers) {
  Item c = engine::testing::sound_card(std::move(id));
  c.triggers = std::move(triggers);
  c.cooldown_secs = 0;
  c.user_cooldown_secs = 0;
  return c;
}

TEST(ChatReader, LogsInJoinsAndHandsEveryLineToTheEngineInOrder) {
  ChatWorld w(
      [](netkit::WsPeer& peer) {
        peer.accept();
        if (!read_login(peer)) return;
        peer.send_text(":tmi.twitch.tv 366 justinfan1 #foo :End of /NAMES list");
        peer.send_text(
            "@login=ann :ann!ann@x PRIVMSG #foo :hi one\r\n"
            "@bits=+100;login=bob :bob!bob@x PRIVMSG #foo :Cheer100 hi\r\n"
            "@login=cy :cy!cy@x PRIVMSG #foo :hi three");
        peer.send_text("PING");
        peer.send_text("PING :other.host");
        // Waits for the two PONG answers before the connection is held open.
        peer.read();
        peer.read();
        peer.hold();
      },
      {keyword_card("kw", {trigger::ChatKeyword{"hi", {}}}), keyword_card("bits", {trigger::Cheer{1, std::nullopt}})});
  ASSERT_TRUE(eventually([&] { return w.twitch_is("connected", "#foo"); }));
  // Four login lines and two PONGs make six frames.
  ASSERT_TRUE(eventually([&] { return w.server.received(0).size() >= 6; }));

  auto frames = w.server.received(0);
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0].data, "CAP REQ :twitch.tv/tags twitch.tv/commands");
  EXPECT_TRUE(frames[1].data.starts_with("PASS "));
  // Five characters for "PASS " and ten for what follows it.
  EXPECT_EQ(frames[1].data.size(), 15u);
  EXPECT_TRUE(std::regex_match(frames[2].data, std::regex("NICK justinfan[1-9][0-9]{4}"))) << frames[2].data;
  EXPECT_EQ(frames[3].data, "JOIN #foo");
  // A PING without a server name is answered with the default host; one with a name gets that name
  // back.
  EXPECT_EQ(frames[4].data, "PONG :tmi.twitch.tv");
  EXPECT_EQ(frames[5].data, "PONG :other.host");

  // Newest first in the log: cy's chat, bob's cheer, ann's chat.
  ASSERT_TRUE(eventually([&] { return w.p.log().size() == 3; })) << engine::activity_to_json(w.p.log());
  std::vector<std::pair<std::string, std::string>> seen;
  auto log = w.p.log();
  // Walked backwards to get the order of arrival.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    auto& src = std::get<engine::TwitchSource>(it->source);
    // An amount is joined to the kind, so a cheer of 100 bits reads "cheer100".
    seen.emplace_back(src.user, src.kind + (src.amount ? std::to_string(*src.amount) : ""));
  }
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, std::string>>{{"ann", "chat"}, {"bob", "cheer100"}, {"cy", "chat"}}));
  std::lock_guard g(w.usage_mu);
  EXPECT_EQ(w.usage, std::vector<std::string>{"twitch.connected{}"});
}

TEST(ChatReader, BacksOffOneToThirtySecondsAndStartsAgainAfterAJoin) {
  std::atomic<int> connections{0};
  ChatWorld w([&](netkit::WsPeer& peer) {
    int n = ++connections;
    peer.accept();
    if (!read_login(peer)) return;
    // ROOMSTATE also counts as proof of the join, and so the eighth connection resets the wait.
    if (n == 8) peer.send_text(":tmi.twitch.tv ROOMSTATE #foo");
    peer.close(1000, "bye");
  });
  // The wait doubles from 1 to 16 seconds, and the next step of 32 is capped at 30. The last entry
  // is the wait after the eighth connection, which had joined.
  const std::chrono::seconds waits[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 1s};
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    ASSERT_TRUE(w.backing_off_after(i + 1)) << i;
    EXPECT_EQ(w.twitch().detail, "connection closed by Twitch");
    // Stopping one millisecond short shows that the timer is still open; the last millisecond then
    // has to set off the next connection.
    w.p.w.clock.advance(waits[i] - 1ms);
    EXPECT_EQ(w.pending(), 1u) << "wait " << i << " ended early";
    w.p.w.clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return w.server.requests().size() == i + 2; })) << i;
  }
}

TEST(ChatReader, ChannelNotJoinedWaitsFiveMinutesUnlessAskedToReconnect) {
  ChatWorld w([](netkit::WsPeer& peer) {
    peer.accept();
    peer.hold();
  });
  // The server never confirms the join, so the one open timer is the limit for joining.
  ASSERT_TRUE(eventually([&] { return w.server.requests().size() == 1 && w.pending() == 1; }));
  w.p.w.clock.advance(15s);
  ASSERT_TRUE(w.backing_off_after(1));
  EXPECT_EQ(w.twitch().detail, "Twitch channel #foo not found \u2014 check the channel name");
  w.p.w.clock.advance(299s);
  EXPECT_EQ(w.pending(), 1u);
  // One second of the 300 is left and the clock stands still, so the second connection can come
  // from nothing but this notification.
  w.state->chat_reconnect->notify_one();
  ASSERT_TRUE(eventually([&] { return w.server.requests().size() == 2; }));
}

TEST(ChatReader, SilentConnectionIsFailedAfterTheIdleLimitAndRetried) {
  ChatWorld w([](netkit::WsPeer& peer) {
    peer.accept();
    if (!read_login(peer)) return;
    peer.send_text(":tmi.twitch.tv 366 justinfan1 #foo :End");
    peer.hold();
  });
  // Once joined, the open timer is the idle limit. It must be set before the clock moves, or the
  // 360 seconds would be counted from a later moment.
  ASSERT_TRUE(eventually([&] { return w.twitch_is("connected", "#foo") && w.pending() == 1; }));
  w.p.w.clock.advance(359s);
  EXPECT_TRUE(w.twitch_is("connected", "#foo"));
  w.p.w.clock.advance(1s);
  ASSERT_TRUE(w.backing_off_after(1));
  EXPECT_EQ(w.twitch().detail, "Twitch stopped responding");
  // The connection had joined before it fell silent, so the retry comes after the shortest wait.
  w.p.w.clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return w.server.requests().size() == 2; }));
}

TEST(ChatReader, FollowsTheChannelSettingAndTheServersReconnect) {
  log::Capture logs;
  std::atomic<int> connections{0};
  ChatWorld w([&](netkit::WsPeer& peer) {
    int n = ++connections;
    peer.accept();
    if (!read_login(peer)) return;
    // The end-of-names reply counts as a join even without the channel in its parameters.
    peer.send_text(":tmi.twitch.tv 366 justinfan1 :End");
    if (n == 1) peer.send_text(":tmi.twitch.tv RECONNECT");
    peer.hold();
  });
  // The clock is not advanced, so the second connection shows that a requested reconnect skips the
  // wait. The log checks below add that it is not warned about as a failure.
  ASSERT_TRUE(eventually([&] { return w.server.requests().size() == 2 && w.twitch_is("connected", "#foo"); }));
  EXPECT_TRUE(logs.contains(log::Level::info, "twitch: server requested reconnect"));
  EXPECT_FALSE(logs.contains(log::Level::warn, "twitch #"));

  w.p.settings([](Settings& s) { s.twitch.channel = "foo"; });
  w.p.settings([](Settings& s) { s.twitch.channel = "#Bar"; });
  // The third request is already the one for #bar, so two changes of the setting cost one
  // reconnect.
  ASSERT_TRUE(eventually([&] { return w.server.requests().size() == 3 && w.twitch_is("connected", "#bar"); }));
  EXPECT_EQ(w.server.received(2).at(3).data, "JOIN #bar");  // the case change did not reconnect

  // A line break typed into the channel never reaches the JOIN line: the name is refused.
  w.p.settings([](Settings& s) { s.twitch.channel = "bar\r\nPRIVMSG #bar :hello"; });
  ASSERT_TRUE(eventually([&] {
    return w.twitch_is("error", "The Twitch channel name cannot contain line breaks or control characters");
  }));
  w.p.settings([](Settings& s) { s.twitch.enabled = false; });
  ASSERT_TRUE(eventually([&] { return w.twitch_is("off", ""); }));
  // Neither the refused name nor switching the chat off opened a further connection.
  EXPECT_EQ(w.server.requests().size(), 3u);
}

}  // namespace
}  // namespace qb::twitch
