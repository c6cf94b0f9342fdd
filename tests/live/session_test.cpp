// The socket session and its supervisor against a fake tip service on loopback, on a manual
// clock: handshake refusals, the hello, keep-alive, and reconnects.
#include <gtest/gtest.h>

#include <atomic>

#include "json/json.hpp"
#include "live/connection.hpp"
#include "netkit/netkit.hpp"
#include "runtime/runtime.hpp"
#include "world.hpp"

namespace qb::live::testing {
namespace {

using namespace std::chrono_literals;

// The manual clock's timers, counting the handles still held by whoever armed them.
struct CountingTimers final : rt::Timers {
  // Set by SessionWorld while its ports are filled in, before anything can arm a timer.
  rt::ManualClock* clock = nullptr;
  std::shared_ptr<int> token = std::make_shared<int>();
  // The returned handle's cancel function keeps a copy of `token`, so the token's use count rises
  // with each handle and falls when its holder lets go. A timer that has fired still counts while
  // its handle is kept.
  rt::TimerHandle after(rt::Duration d, std::function<void()> fn) override {
    auto inner = std::make_shared<rt::TimerHandle>(clock->after(d, std::move(fn)));
    return rt::TimerHandle([inner, held = token] { inner->cancel(); });
  }
  // Less one for the token this object holds itself.
  long held() const { return token.use_count() - 1; }
};

// A base listed before LiveWorld, since the ports take the addresses of both members while
// LiveWorld is being built.
struct RuntimeHolder {
  rt::Runtime runtime{2, 2};
  CountingTimers timers;
};

struct SessionWorld : RuntimeHolder, LiveWorld {
  std::unique_ptr<netkit::WsServer> service;
  std::shared_ptr<Supervisor> supervisor;
  std::shared_ptr<LiveFollowers> followers;

  // A fixed jitter keeps the retry delays the same on each run. The test's own `adjust` comes
  // last, so it can override any port or timing set before it.
  explicit SessionWorld(netkit::WsScript script, const std::function<void(LivePorts&)>& adjust = {})
      : LiveWorld(true, [this, &adjust](LivePorts& p) {
          p.runtime = &runtime;
          p.jitter = [] { return 0.5; };
          timers.clock = &clock;
          p.timers = &timers;
          if (adjust) adjust(p);
        }) {
    service = std::make_unique<netkit::WsServer>(std::move(script));
    // The address ends in a slash on purpose; the request must still go to /api/live, without a
    // doubled slash.
    credentials->base = "http://127.0.0.1:" + std::to_string(service->port()) + "/";
  }
  // The supervisor is let go first, so that the end of the service isn't met with a reconnect. The
  // runtime stops last, while the ports in the base still exist.
  ~SessionWorld() {
    supervisor.reset();
    service.reset();
    runtime.shutdown();
  }
  // The followers come first, so that they are in place before a connection can come up. A test
  // prepares its credentials, cards and files before this call.
  void start() {
    followers = follow_library_and_settings(live);
    supervisor = run_live_connection(live);
  }
  ConnectionState state() { return snapshot_live_status(*live).state; }
  // Connections are numbered from 0 in the order they were made, so a reconnect is read at index
  // 1. Frames of other kinds are left out.
  std::vector<std::string> texts(std::size_t connection) {
    std::vector<std::string> out;
    for (const auto& f : service->received(connection))
      if (f.kind == netkit::WsFrame::Kind::Text) out.push_back(f.data);
    return out;
  }
  std::size_t count(std::size_t connection, std::string_view prefix) {
    std::size_t n = 0;
    // A match adds one. Matching by prefix lets a test count a kind of message without knowing the
    // rest of it.
    for (const auto& t : texts(connection)) n += t.starts_with(prefix);
    return n;
  }
};

// Reads every frame, answering pings while `pong` is set.
void serve(netkit::WsPeer& peer, std::atomic<bool>& pong, std::vector<std::string> first = {}) {
  peer.accept();
  for (auto& f : first) peer.send_text(f);
  while (auto m = peer.read()) {
    if (m->kind == netkit::WsFrame::Kind::Text && m->data == "ping" && pong.load()) {
      peer.send_text("pong");
      peer.send_text(R"({"t":"menu"})");  // its event shows the pong was read before it
    }
  }
}

TEST(SocketSession, HelloAliveAndPingsUntilAPongIsMissing) {
  std::atomic<bool> pong{true};
  SessionWorld w(
      [&](netkit::WsPeer& peer) { serve(peer, pong, {R"({"t":"state","queued":0,"held":0,"player":"this"})"}); });
  w.save_card("c1");
  w.start();
  ASSERT_TRUE(eventually([&] { return w.state() == ConnectionState::Online; }));
  // The session can be online before the service has read its hello, hence the second wait.
  ASSERT_TRUE(eventually([&] { return !w.texts(0).empty(); }));
  auto req = w.service->requests().at(0);
  EXPECT_EQ(req.target, "/api/live");
  EXPECT_EQ(req.header("Authorization"), "Device d:k");
  EXPECT_EQ(req.header("x-quibbet-version"), "0.4.1");
  EXPECT_EQ(
      w.texts(0)[0],
      R"({"t":"hello","v":3,"lastSeq":0,"player":true,"app":"0.4.1","caps":["meme","caption","tts","text:banner",)"
      R"("text:shout","text:neon","text:rainbow","text:typewriter","alive","session","pause"],"items":["c1"]})");
  ASSERT_TRUE(eventually([&] { return snapshot_live_status(*w.live).player == PlayerRole::This; }));

  // The count is taken before the clock moves, so that a rise can only come from the answer to the
  // coming ping.
  std::size_t menus = w.events->count("streamer-changed");
  w.clock.advance(30s);
  ASSERT_TRUE(eventually([&] { return w.events->count("streamer-changed") > menus; }));
  EXPECT_EQ(w.count(0, "ping"), 1u);
  // Pings go every 30 s and the alive message every 60 s: after one step there is a ping and no
  // alive, after two steps two pings and one alive.
  EXPECT_EQ(w.count(0, R"({"t":"alive"})"), 0u);
  menus = w.events->count("streamer-changed");
  w.clock.advance(30s);
  ASSERT_TRUE(eventually([&] { return w.count(0, R"({"t":"alive"})") == 1 && w.count(0, "ping") == 2; }));
  ASSERT_TRUE(eventually([&] { return w.events->count("streamer-changed") > menus; }));  // its pong was read

  pong = false;
  w.clock.advance(30s);
  // The ping must be out before the clock moves on, since the 10 s for its pong count from then.
  ASSERT_TRUE(eventually([&] { return w.count(0, "ping") == 3; }));
  w.clock.advance(10s);
  ASSERT_TRUE(eventually([&] { return w.state() == ConnectionState::Error; }));
  EXPECT_EQ(snapshot_live_status(*w.live).last_error, "no pong within 10 s");
  // The end of the session also takes away the outgoing channel, so nothing more can be queued for
  // a dead socket.
  std::lock_guard g(w.live->outgoing_mu);
  EXPECT_FALSE(w.live->outgoing);
}

TEST(SocketSession, ALongSessionHoldsOneTimerOfEachKind) {
  std::atomic<bool> pong{true};
  SessionWorld w([&](netkit::WsPeer& peer) { serve(peer, pong); },
                 [](LivePorts& p) {
                   // Far beyond the 20 minutes simulated, so a pong limit never fires. One that
                   // isn't let go when its pong arrives would stay counted.
                   p.timings.pong_limit = std::chrono::hours(24);
                   p.timings.refresh_gap = rt::Duration{0};  // the pong's notices arm no refresh timer
                 });
  w.start();
  ASSERT_TRUE(eventually([&] { return w.state() == ConnectionState::Online; }));
  ASSERT_TRUE(eventually([&] { return w.clock.pending() == 2; }));  // the ping and the alive tick
  // Taken before the first ping, with only the two ticks armed.
  long at_start = w.timers.held();
  for (std::size_t ping = 1; ping <= 40; ++ping) {  // 20 minutes
    w.clock.advance(30s);
    // The ping went out and both ticks armed their next turn (the pong limit is the third).
    ASSERT_TRUE(eventually([&] { return w.count(0, "ping") == ping && w.clock.pending() == 3; }));
  }
  // The one more is the latest ping's pong limit. Keeping a handle for each ping would give 40
  // more.
  EXPECT_EQ(w.timers.held(), at_start + 1);
}

TEST(SocketSession, RefusedHandshakes) {
  struct Case {
    unsigned status;
    std::string body;
    ConnectionState state;
    std::string error;  // prefix
  };
  // Three outcomes: a demand for a newer app, a refused key, which has a state of its own, and any
  // other failure, whose message is checked only by its beginning.
  const Case cases[] = {
      {426, R"({"error":"upgrade_required","min":"9.0.0"})", ConnectionState::Error, "upgrade_required"},
      {403, "", ConnectionState::AuthError, "Quibbet Tips refused this computer's device key (403 Forbidden)"},
      {404, "", ConnectionState::Error, "connect failed: "},
  };
  for (const auto& c : cases) {
    SessionWorld w([&](netkit::WsPeer& peer) { peer.refuse(c.status, c.body); });
    w.start();
    ASSERT_TRUE(eventually([&] { return w.state() == c.state; })) << c.status;
    EXPECT_TRUE(snapshot_live_status(*w.live).last_error->starts_with(c.error))
        << *snapshot_live_status(*w.live).last_error;
    if (c.status == 426) {
      // The minimum from the refusal's body reaches the same port as one from a REST answer.
      EXPECT_EQ(w.required, "9.0.0");
    }
    if (c.status == 403) {
      // The refusal waits 300 s, not the back-off.
      ASSERT_TRUE(eventually([&] { return w.clock.pending() == 1; }));
      // The retry timer was seen armed above; moving the clock before that would not count towards
      // it. At 299 s there is still one request, and the next second brings the second.
      w.clock.advance(299s);
      EXPECT_EQ(w.service->requests().size(), 1u);
      w.clock.advance(1s);
      EXPECT_TRUE(w.service->wait_for_connections(2));
    }
  }
}

TEST(SocketSession, ABadCredentialNeverReachesTheNetwork) {
  SessionWorld w([](netkit::WsPeer& peer) { peer.accept(); });
  // A line break isn't allowed in a header value, so the key is refused locally and shown as an
  // authorization error.
  w.credentials->authorization = "Device d:k\n";
  w.start();
  ASSERT_TRUE(eventually([&] { return w.state() == ConnectionState::AuthError; }));
  EXPECT_EQ(snapshot_live_status(*w.live).last_error, "device key is not a valid header");
  EXPECT_TRUE(w.service->requests().empty());
}

TEST(SocketSession, SwitchTogglesReconnectAndLibraryChangesSendTheItems) {
  std::atomic<bool> pong{true};
  SessionWorld w([&](netkit::WsPeer& peer) { serve(peer, pong); });
  w.start();
  ASSERT_TRUE(eventually([&] { return w.state() == ConnectionState::Online && !w.texts(0).empty(); }));
  w.save_card("c2");
  // The message holds the whole list of items, here the only card saved.
  ASSERT_TRUE(eventually([&] { return w.count(0, R"({"t":"items","items":["c2"]})") == 1; }));

  // The hello is where the caps are told, so the changed switch shows as a second connection with
  // a new hello.
  w.set_tts(false);
  ASSERT_TRUE(w.service->wait_for_connections(2));
  ASSERT_TRUE(eventually([&] { return !w.texts(1).empty(); }));
  auto hello = std::get<client::Hello>(*read_live_client_message(w.texts(1)[0]));
  // The full list has eleven caps; without tts ten are left.
  EXPECT_EQ(hello.caps.size(), 10u);
  EXPECT_EQ(hello.items, (std::vector<std::string>{"c2"}));

  Settings s = store::store_get_settings(*w.store);
  s.language = "de";
  ASSERT_TRUE(store::store_update_settings(*w.store, s));
  w.save_card("c3");  // its items message shows the language change was seen and ignored
  ASSERT_TRUE(eventually([&] { return w.count(1, R"({"t":"items")") == 1; }));
  // Still the two handshakes: a language change must not reconnect.
  EXPECT_EQ(w.service->requests().size(), 2u);
}

TEST(SocketSession, WithoutAnAddressTheStateStaysOffUntilWoken) {
  SessionWorld w([](netkit::WsPeer& peer) { peer.accept(); });
  auto base = w.credentials->base;
  w.credentials->base.reset();
  w.start();
  EXPECT_EQ(w.state(), ConnectionState::Off);
  EXPECT_EQ(*w.widgets->current(), "{}");
  // The address is put back before the change is announced, as the supervisor reads it when it
  // wakes.
  w.credentials->base = base;
  w.credentials->change("Device d:k", "acct");  // a sign-in wakes the supervisor
  ASSERT_TRUE(w.service->wait_for_connections(1));
}

TEST(SocketSession, TheSameAccountKeepsItsHeldTipsAndANewOneReadsItsFiles) {
  std::atomic<bool> pong{true};
  SessionWorld w([&](netkit::WsPeer& peer) { serve(peer, pong); });
  {
    std::lock_guard g(w.live->account_mu);
    // LiveWorld marks the account as already known. Clearing the key makes it look new, which is
    // what causes its files to be read.
    w.live->account_key.reset();  // as after start-up
  }
  // Both files must exist before the start. The numbers are out of order on purpose: the hello has
  // to give the highest, 9, not the last, 7.
  qb::testing::write_file(tip_history_path(w.live->data_dir(), "acct"), "[5,9,7]");
  qb::testing::write_file(live_session_file(*w.live, "acct"), R"({"state":"live","sessionId":"s"})");
  w.start();
  ASSERT_TRUE(eventually([&] { return !w.texts(0).empty(); }));
  EXPECT_EQ(std::get<client::Hello>(*read_live_client_message(w.texts(0)[0])).last_seq, 9u);
  // A session stored as live isn't taken as live again at once; it shows as reconnecting.
  EXPECT_EQ(snapshot_live_status(*w.live).session->state, SessionState::Reconnecting);
}

}  // namespace
}  // namespace qb::live::testing
