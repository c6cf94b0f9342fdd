#include "tips/listener.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "engine/play_world.hpp"
#include "log/log.hpp"
#include "netkit/netkit.hpp"
#include "runtime/runtime.hpp"
#include "status/hub.hpp"
#include "testing/eventually.hpp"

namespace qb::tips {
namespace {

using namespace std::chrono_literals;
using engine::testing::PlayWorld;
using qb::testing::eventually;

// The engine on a manual clock with one tip card and a connected overlay page, and both tip
// listeners pointed at one loopback server under paths of their own.
struct TipWorld {
  log::Capture logs;
  PlayWorld p;
  rt::ManualClock clock;  // the listeners' own, so the engine's play timers stay out of the count
  rt::BroadcastReceiver<OverlayMessage> page = p.w.overlay.subscribe();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  netkit::WsServer server;
  rt::Runtime runtime{2, 1};

  TipWorld(netkit::WsScript script, std::string se_token, std::string sl_token) : server(std::move(script)) {
    state->store = p.w.store;
    state->engine = p.w.engine;
    state->status = p.w.hub;
    p.settings([&](Settings& s) {
      s.tips.streamelements_token = se_token;
      s.tips.streamlabs_token = sl_token;
      s.viewer_limit_secs = 0;
      s.play_mode = PlayMode::Overlap;
    });
    Item card = engine::testing::sound_card("tip");
    card.triggers = {trigger::Tip{0.0, std::nullopt}};
    card.cooldown_secs = 0;
    card.user_cooldown_secs = 0;
    p.save(card);
    TipListenerOptions o;
    o.streamelements_url = server.url("/se");
    o.streamlabs_url = server.url("/socket.io/");
    o.clock = &clock;
    o.timers = &clock;
    spawn_tip_listeners(state, runtime, std::move(o));
  }
  ~TipWorld() { runtime.shutdown(); }

  status::ServiceStatus se() { return p.status().streamelements; }
  status::ServiceStatus sl() { return p.status().streamlabs; }
  std::size_t pending() { return clock.pending(); }
  // The one armed timer fires `left` from now: tells a back-off from a connection's read limit.
  bool armed_only(std::chrono::nanoseconds left) { return clock.pending_delays() == std::vector{left}; }
  std::vector<engine::TipSource> tips() {
    std::vector<engine::TipSource> out;
    auto log = p.log();
    for (auto it = log.rbegin(); it != log.rend(); ++it) out.push_back(std::get<engine::TipSource>(it->source));
    return out;
  }
  // No log line and no status published so far holds `secret`.
  void expect_kept_out(const std::string& secret) {
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
    for (const auto& s : p.w.sink->payloads("status")) EXPECT_EQ(s.find(secret), std::string::npos) << s;
  }
};

TEST(StreamlabsListener, PingsAtTheServersIntervalDeliversDonationsAndGivesUpOnSilence) {
  TipWorld w(
      [](netkit::WsPeer& peer) {
        peer.accept();
        peer.send_text(R"(0{"sid":"s","pingInterval":2000,"pingTimeout":1000})");
        peer.send_text("40");
        peer.send_text(R"(42["event",{"type":"donation","message":[
            {"name":" Ann ","amount":"5","currency":"usd","message":"hi","_id":"d1"},
            {"name":"Bad","amount":"x","_id":"d2"},
            {"from":"Bo","amount":3,"_id":"d3"}]}])");
        peer.send_text(R"(42["event",{"type":"donation","message":{"name":"Ann","amount":5,"_id":"d1"}}])");
        peer.send_text("2");  // last: its answer shows the client has read every frame before it
        while (peer.read()) {
        }
      },
      "", "a/b c");
  // The clock may move only once the pong is out and the read after it waits on its limit.
  ASSERT_TRUE(eventually([&] { return w.server.received(0).size() == 1 && w.armed_only(2s); }));
  EXPECT_EQ(w.server.received(0)[0].data, "3");
  EXPECT_EQ(w.sl().state, "connected");
  auto target = w.server.requests().at(0).target;
  EXPECT_EQ(target, "/socket.io/?token=a%2Fb+c&EIO=3&transport=websocket");
  ASSERT_EQ(w.tips().size(), 2u);
  EXPECT_EQ(w.tips()[0], (engine::TipSource{"streamlabs", "Ann", 5, "USD", "hi"}));
  EXPECT_EQ(w.tips()[1], (engine::TipSource{"streamlabs", "Bo", 3, "", std::nullopt}));

  w.clock.advance(2s - 1ms);
  EXPECT_EQ(w.server.received(0).size(), 1u);
  w.clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return w.server.received(0).size() == 2 && w.armed_only(1s); }));
  EXPECT_EQ(w.server.received(0)[1].data, "2");
  w.clock.advance(1s);  // three seconds after the last frame from the server
  ASSERT_TRUE(eventually([&] { return w.sl().state == "error"; }));
  EXPECT_EQ(w.sl().detail, "Streamlabs stopped responding");
  EXPECT_EQ(w.se().state, "off");
  EXPECT_EQ(w.server.requests().size(), 1u);
  w.expect_kept_out("a/b c");
  w.expect_kept_out("a%2Fb+c");
}

// A quiet but healthy channel: the service sends nothing but the answers to the client's pings,
// for far longer than the silence limit, and each answer counts as life.
TEST(StreamlabsListener, AnsweredPingsKeepAQuietChannel) {
  TipWorld w(
      [](netkit::WsPeer& peer) {
        peer.accept();
        peer.send_text(R"(0{"sid":"s","pingInterval":2000,"pingTimeout":1000})");
        peer.send_text("40");
        while (auto f = peer.read())
          if (f->data == "2") peer.send_text("3");
      },
      "", "tok");
  ASSERT_TRUE(eventually([&] { return w.sl().state == "connected" && w.armed_only(2s); }));
  for (std::size_t pings = 1; pings <= 5; ++pings) {  // ten seconds; the limit is three
    w.clock.advance(2s);
    // The answer read, the next ping is due a whole interval on, not the limit's rest.
    ASSERT_TRUE(eventually([&] { return w.server.received(0).size() == pings && w.armed_only(2s); })) << pings;
  }
  EXPECT_EQ(w.sl().state, "connected");
  EXPECT_EQ(w.server.requests().size(), 1u);
}

TEST(StreamlabsListener, ServerTimingsAreFlooredAndNeverOverflow) {
  struct Case {
    const char* open;
    std::chrono::milliseconds first_ping;
  };
  for (auto [open, first_ping] : {Case{R"(0{"pingInterval":0,"pingTimeout":0})", 1000ms},
                                  Case{R"(0{"pingInterval":18446744073709551615})", 0ms}}) {
    TipWorld w(
        [open](netkit::WsPeer& peer) {
          peer.accept();
          peer.send_text(open);
          peer.send_text("40");
          while (peer.read()) {
          }
        },
        "", "tok");
    ASSERT_TRUE(eventually([&] { return w.sl().state == "connected" && w.pending() == 1; })) << open;
    if (first_ping.count() > 0) {
      w.clock.advance(first_ping - 1ms);
      EXPECT_TRUE(w.server.received(0).empty()) << open;
      w.clock.advance(1ms);
      ASSERT_TRUE(eventually([&] { return w.server.received(0).size() == 1; })) << open;
    } else {
      w.clock.advance(std::chrono::hours(24 * 365));
      EXPECT_TRUE(w.server.received(0).empty()) << open;
      EXPECT_EQ(w.sl().state, "connected");
    }
  }
}

TEST(TipListener, BacksOffToSixtySecondsKeepsTheErrorShownAndRetriesAtOnceOnANewToken) {
  TipWorld w(
      [](netkit::WsPeer& peer) {
        peer.accept();
        peer.send_text(R"(44{"message":"token a/b c is not valid"})");
        while (peer.read()) {
        }
      },
      "  ", "a/b c");
  const std::chrono::seconds waits[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    // The error stays shown while the next attempt runs, so only the armed timer tells that this
    // attempt has failed and its back-off, not the connection's read limit, is what the clock moves.
    ASSERT_TRUE(eventually([&] {
      return w.server.requests().size() == i + 1 && w.sl().state == "error" && w.armed_only(waits[i]);
    })) << i;
    EXPECT_EQ(w.sl().detail, "Streamlabs rejected the token (token *** is not valid)");
    w.clock.advance(waits[i] - 1ms);
    EXPECT_EQ(w.pending(), 1u) << "wait " << i << " ended early";
    w.clock.advance(1ms);
  }
  // A retry keeps showing the error instead of "connecting".
  std::size_t connecting = 0;
  for (const auto& s : w.p.w.sink->payloads("status"))
    connecting += s.find(R"("streamlabs":{"state":"connecting")") != std::string::npos;
  EXPECT_EQ(connecting, 1u);
  EXPECT_EQ(w.se().state, "off");  // a token of spaces is no token

  w.expect_kept_out("a/b c");
  ASSERT_TRUE(eventually([&] { return w.server.requests().size() == 9 && w.armed_only(60s); }));
  w.p.settings([](Settings& s) { s.tips.streamlabs_token = "new"; });
  ASSERT_TRUE(
      eventually([&] { return w.server.requests().size() == 10 && w.sl().state == "error" && w.armed_only(1s); }));
  w.clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return w.server.requests().size() == 11; }));
  w.p.settings([](Settings& s) { s.tips.streamlabs_token = ""; });
  ASSERT_TRUE(eventually([&] { return w.sl().state == "off"; }));
}

TEST(StreamElementsListener, SubscribesResumesOnceWithTheReconnectTokenAndThenStartsFresh) {
  std::atomic<int> connections{0};
  TipWorld w(
      [&](netkit::WsPeer& peer) {
        int n = ++connections;
        peer.accept();
        peer.send_text(R"({"type":"welcome"})");
        if (n == 1) {
          if (!peer.read()) return;  // the subscribe frame
          peer.send_text(R"({"type":"response","data":{"message":"ok"}})");
          peer.send_text(
              R"({"type":"message","topic":"channel.tips","data":{"_id":"t1","username":"Dee","donation":{"amount":2.5,"currency":"eur","message":"yo"}}})");
          peer.send_text(R"({"type":"message","topic":"channel.tips","data":{"_id":"t1","donation":{"amount":2.5}}})");
          peer.send_text(R"({"type":"reconnect","data":{"reconnect_token":"r t"}})");
        } else if (n == 2) {
          peer.close(1000, "");
          return;
        } else {
          if (!peer.read()) return;
          peer.send_text(R"({"type":"response","error":"err_unauthorized"})");
        }
        while (peer.read()) {
        }
      },
      " TOK ", "");
  ASSERT_TRUE(
      eventually([&] { return w.server.requests().size() == 2 && w.se().state == "error" && w.pending() == 1; }));
  EXPECT_EQ(w.se().detail, "connection closed by StreamElements ");
  ASSERT_EQ(w.tips().size(), 1u);
  EXPECT_EQ(w.tips()[0], (engine::TipSource{"streamelements", "Dee", 2.5, "EUR", "yo"}));
  auto first = w.server.received(0);
  ASSERT_GE(first.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      first[0].data,
      std::regex(
          R"(\{"data":\{"token":"TOK","token_type":"jwt","topic":"channel.tips"\},"nonce":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","type":"subscribe"\})")))
      << first[0].data;
  EXPECT_EQ(w.server.requests()[0].target, "/se");
  EXPECT_EQ(w.server.requests()[1].target, "/se?reconnect_token=r+t");
  EXPECT_TRUE(w.logs.contains(log::Level::info, "streamelements: server requested reconnect"));

  // The resume token served one connection: the next one subscribes afresh.
  w.clock.advance(1s);
  ASSERT_TRUE(eventually(
      [&] { return w.server.requests().size() == 3 && w.se().detail == "StreamElements rejected the token"; }));
  EXPECT_EQ(w.server.requests()[2].target, "/se");
  EXPECT_EQ(w.se().state, "error");
  w.expect_kept_out("r t");
  w.expect_kept_out("r+t");
  w.expect_kept_out("TOK");
}

// A resumed connection does not subscribe again: its welcome alone makes it connected, and the
// tips it carries play.
TEST(StreamElementsListener, TheResumedConnectionIsConnectedAtItsWelcome) {
  std::atomic<int> connections{0};
  TipWorld w(
      [&](netkit::WsPeer& peer) {
        int n = ++connections;
        peer.accept();
        peer.send_text(R"({"type":"welcome"})");
        if (n == 1) {
          if (!peer.read()) return;  // the subscribe frame
          peer.send_text(R"({"type":"response","data":{"message":"ok"}})");
          peer.send_text(R"({"type":"reconnect","data":{"reconnect_token":"again"}})");
        } else {
          peer.send_text(
              R"({"type":"message","topic":"channel.tips","data":{"_id":"t2","username":"Eve","donation":{"amount":3,"currency":"usd"}}})");
        }
        while (peer.read()) {
        }
      },
      "tok", "");
  // The listener shows "connecting" before each connection, the resumed one too.
  ASSERT_TRUE(eventually([&] { return w.server.requests().size() == 2 && w.tips().size() == 1; }));
  EXPECT_EQ(w.server.requests()[1].target, "/se?reconnect_token=again");
  ASSERT_TRUE(eventually([&] { return w.se().state == "connected"; })) << w.se().state;
  EXPECT_EQ(w.se().detail, "");
  EXPECT_TRUE(w.server.received(1).empty()) << "no second subscription";
}

TEST(StreamElementsListener, SilenceEndsTheConnection) {
  TipWorld w(
      [](netkit::WsPeer& peer) {
        peer.accept();
        peer.send_text(R"({"type":"welcome"})");
        while (peer.read()) {
        }
      },
      "tok", "");
  ASSERT_TRUE(eventually([&] { return w.server.received(0).size() == 1 && w.pending() == 1; }));
  w.clock.advance(75s - 1ms);
  EXPECT_EQ(w.se().state, "connecting");
  w.clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return w.se().state == "error"; }));
  EXPECT_EQ(w.se().detail, "StreamElements stopped responding");
}

}  // namespace
}  // namespace qb::tips
