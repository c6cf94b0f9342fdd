#include "net/ws_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/ws_stream.hpp"
#include "netkit/block_on.hpp"
#include "netkit/netkit.hpp"
#include "runtime/runtime.hpp"
#include "testing/eventually.hpp"
#include "testing/time_scale.hpp"

namespace qb::net {
namespace {

namespace asio = boost::asio;
using netkit::WsPeer;
using netkit::WsServer;
using Kind = WsMessage::Kind;

struct WsTest : ::testing::Test {
  rt::Runtime runtime{2, 2};

  std::expected<WsClient, WsConnectError> connect(WsConnectOptions opt) {
    return netkit::block_on(runtime, WsClient::connect(runtime, std::move(opt)));
  }
  WsMessage read(WsClient& c) { return netkit::block_on(runtime, c.read()); }
  Status send(WsClient& c, std::string text) { return netkit::block_on(runtime, c.send_text(std::move(text))); }
};

TEST_F(WsTest, WssSendsHeadersAndQueryAndCarriesTextBinaryAndPings) {
  WsServer server(
      [](WsPeer& peer) {
        peer.accept();
        peer.send_text("hello");
        peer.send_binary(std::string("\x00\x01\xff", 3));
        peer.ping("are you there");
        auto got = peer.read();
        peer.send_text(got ? "echo:" + got->data : "none");
        peer.hold();
      },
      &netkit::test_tls());
  auto ws = connect({.url = server.url("/api/live?token=a%2Bb"),
                     .headers = {{"Authorization", "Device id:secret"}, {"x-quibbet-version", "0.4.1"}},
                     .ca_file = netkit::test_tls().ca_cert.string()});
  ASSERT_TRUE(ws) << ws.error().description;

  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/api/live?token=a%2Bb");
  EXPECT_EQ(req.header("Authorization"), "Device id:secret");
  EXPECT_EQ(req.header("x-quibbet-version"), "0.4.1");

  auto m1 = read(*ws);
  EXPECT_EQ(m1.kind, Kind::Text);
  EXPECT_EQ(m1.data, "hello");
  auto m2 = read(*ws);
  EXPECT_EQ(m2.kind, Kind::Binary);
  EXPECT_EQ(m2.data, std::string("\x00\x01\xff", 3));
  auto m3 = read(*ws);
  EXPECT_EQ(m3.kind, Kind::Ping);
  EXPECT_EQ(m3.data, "are you there");

  ASSERT_TRUE(send(*ws, "hi"));
  auto m4 = read(*ws);
  EXPECT_EQ(m4.data, "echo:hi");
}

// The three endings are told apart, over plain TCP and over TLS alike.
struct Ending {
  const char* name;
  std::function<void(WsPeer&)> end;
  Kind kind;
  std::optional<std::uint16_t> code;
  std::string data;
};

TEST_F(WsTest, CloseFrameEndOfStreamAndReadErrorAreDistinct) {
  const std::vector<Ending> endings = {
      {"close 4009", [](WsPeer& p) { p.close(4009, "Authentication failed."); }, Kind::Close, 4009,
       "Authentication failed."},
      {"close 1000 no reason", [](WsPeer& p) { p.close(1000); }, Kind::Close, 1000, ""},
      {"dropped TCP", [](WsPeer& p) { p.drop(); }, Kind::End, std::nullopt, ""},
  };
  for (bool tls : {false, true}) {
    for (const auto& e : endings) {
      SCOPED_TRACE(std::string(e.name) + (tls ? " over TLS" : ""));
      WsServer server(
          [&](WsPeer& peer) {
            peer.send_text("first");
            e.end(peer);
          },
          tls ? &netkit::test_tls() : nullptr);
      auto ws = connect({.url = server.url("/"), .ca_file = netkit::test_tls().ca_cert.string()});
      ASSERT_TRUE(ws) << ws.error().description;
      EXPECT_EQ(read(*ws).data, "first");
      auto end = read(*ws);
      EXPECT_EQ(end.kind, e.kind) << end.data;
      EXPECT_EQ(end.close_code, e.code);
      if (e.kind != Kind::Error) {
        EXPECT_EQ(end.data, e.data);
      }
      // Every read after the ending hears it again, its code among it: a request's wait may
      // take it first, and the loop that watches the connection must still learn how it ended.
      auto again = read(*ws);
      EXPECT_EQ(again.kind, e.kind);
      EXPECT_EQ(again.close_code, e.code);
    }
  }
}

TEST_F(WsTest, MalformedFrameIsAReadError) {
  WsServer server([](WsPeer& peer) {
    peer.send_raw(std::string("\x8f\x00", 2));  // reserved opcode
    peer.read();                                // answers the client's protocol-error close
  });
  auto ws = connect({.url = server.url("/")});
  ASSERT_TRUE(ws);
  auto m = read(*ws);
  EXPECT_EQ(m.kind, Kind::Error);
  EXPECT_FALSE(m.data.empty());
}

// A TCP connect the server resets at once (OBS quitting while the connect is under way) is the
// server gone, as a refusal is, never a failure of the address or the password.
TEST(WsConnectFailure, AResetDuringTheTcpConnectIsTheServerGone) {
  using K = WsConnectError::Kind;
  const std::pair<boost::system::error_code, K> cases[] = {
      {boost::asio::error::connection_refused, K::Refused},
      {boost::asio::error::connection_reset, K::Ended},
      {boost::asio::error::connection_aborted, K::Ended},
      {boost::asio::error::eof, K::Ended},
      {boost::asio::error::timed_out, K::Other},
      {boost::asio::error::host_unreachable, K::Other},
  };
  for (const auto& [ec, kind] : cases) EXPECT_EQ(ws_detail::tcp_connect_failure_kind(ec), kind) << ec.message();
}

TEST_F(WsTest, ConnectFailuresHaveKinds) {
  WsServer tls_server([](WsPeer& p) { p.hold(); }, &netkit::test_tls());
  WsServer refusing([](WsPeer& p) { p.refuse(426, R"({"error":"upgrade_required","min":"0.5.0"})"); });

  auto untrusted = connect({.url = tls_server.url("/")});  // system roots only
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, WsConnectError::Kind::Tls) << untrusted.error().description;
  auto wrong_ca = connect({.url = tls_server.url("/"), .ca_file = netkit::test_tls().other_ca_cert.string()});
  ASSERT_FALSE(wrong_ca);
  EXPECT_EQ(wrong_ca.error().kind, WsConnectError::Kind::Tls);

  auto refused = connect({.url = "ws://127.0.0.1:" + std::to_string(netkit::closed_port())});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WsConnectError::Kind::Refused) << refused.error().description;

  WsServer dropping([](WsPeer& p) { p.drop(); });  // a server going away: taken, then reset
  auto ended = connect({.url = dropping.url("/")});
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, WsConnectError::Kind::Ended) << ended.error().description;

  auto declined = connect({.url = refusing.url("/api/live")});
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().kind, WsConnectError::Kind::Handshake);
  EXPECT_EQ(declined.error().http_status, 426u);
  EXPECT_EQ(declined.error().body, R"({"error":"upgrade_required","min":"0.5.0"})");

  for (const char* bad : {"http://127.0.0.1:4455", "ws://", "ws://127.0.0.1:99999", "not a url"}) {
    auto r = connect({.url = bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, WsConnectError::Kind::InvalidUrl) << bad << ": " << r.error().description;
  }
}

TEST_F(WsTest, ReadRacedAgainstATimerLosesNoMessage) {
  std::promise<void> go;
  auto go_future = go.get_future().share();
  WsServer server([go_future](WsPeer& peer) {
    peer.accept();
    go_future.wait();
    peer.send_text("late");
    peer.hold();
  });
  auto ws = connect({.url = server.url("/")});
  ASSERT_TRUE(ws);
  using namespace asio::experimental::awaitable_operators;
  auto raced = netkit::block_on(runtime, [&]() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    auto r = co_await (ws->read() || timer.async_wait(asio::use_awaitable));
    co_return static_cast<int>(r.index());
  }());
  EXPECT_EQ(raced, 1);  // the timer won
  go.set_value();
  auto m = read(*ws);
  EXPECT_EQ(m.kind, Kind::Text);
  EXPECT_EQ(m.data, "late");
}

TEST_F(WsTest, CloseWithoutCodeIsSeenByTheServer) {
  WsServer server([](WsPeer& peer) {
    while (auto f = peer.read())
      if (f->kind == netkit::WsFrame::Kind::Close) break;
  });
  auto ws = connect({.url = server.url("/")});
  ASSERT_TRUE(ws);
  ASSERT_TRUE(send(*ws, "bye"));
  netkit::block_on(runtime, ws->close());
  ASSERT_TRUE(server.wait_for_connections(1));
  std::vector<netkit::WsFrame> got;
  qb::testing::eventually([&] { return (got = server.received(0)).size() >= 2; });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, "bye");
  EXPECT_EQ(got[1].kind, netkit::WsFrame::Kind::Close);
  EXPECT_FALSE(got[1].close_code.has_value());
}

// A peer that sends faster than the reader takes fills the kernel's buffers, not the client:
// the socket is read no further at the inbox's bound, and as messages are taken the rest come,
// in order and none lost.
TEST_F(WsTest, AFloodWaitsForTheReader) {
  constexpr int kMessages = 1024;  // 64 MiB in all
  const std::string chunk(64 * 1024, 'x');
  std::atomic<int> sent{0};
  WsServer server([&](WsPeer& peer) {
    peer.accept();
    for (int i = 0; i < kMessages; ++i) {
      if (!peer.send_text(std::to_string(i) + ":" + chunk)) return;
      ++sent;
    }
    peer.hold();
  });
  auto ws = connect({.url = server.url(), .inbox_messages = 8, .inbox_bytes = 1 << 20});
  ASSERT_TRUE(ws) << ws.error().description;
  // Until the sender stalls (or, were the client to take everything, has sent it all).
  for (int seen = -1; sent != seen && sent < kMessages;) {
    seen = sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_LT(sent.load(), kMessages / 2);
  for (int i = 0; i < kMessages; ++i) {
    auto m = read(*ws);
    ASSERT_EQ(m.kind, Kind::Text) << i;
    ASSERT_EQ(m.data.substr(0, m.data.find(':')), std::to_string(i));
  }
}

// Pings are answered as they come, but a run of them not yet read is one report, so a ping
// flood cannot pile reports up in the client.
TEST_F(WsTest, APingFloodIsMergedIntoFewReports) {
  constexpr int kPings = 20000;
  std::promise<bool> taken_in;
  WsServer server([&](WsPeer& peer) {
    peer.accept();
    bool sent = true;
    for (int i = 0; i < kPings && sent; ++i) sent = peer.ping(std::to_string(i));
    // Every ping answered: the client has handled them all while nobody read its reports.
    const bool answered = sent && peer.await_pongs(kPings);
    taken_in.set_value(answered);
    if (!answered) return;
    peer.send_text("end");
    peer.hold();
  });
  auto ws = connect({.url = server.url()});
  ASSERT_TRUE(ws) << ws.error().description;
  // A client that stopped reading answers no more pings: bounded, so that fails rather than hangs.
  auto answered = taken_in.get_future();
  ASSERT_EQ(answered.wait_for(qb::testing::scaled(std::chrono::seconds(60))), std::future_status::ready)
      << "pings left unanswered";
  ASSERT_TRUE(answered.get());
  int reports = 0;
  WsMessage m;
  while ((m = read(*ws)).kind == Kind::Ping) {
    ++reports;
    EXPECT_EQ(m.data, std::to_string(kPings - 1));  // the latest
  }
  EXPECT_EQ(m.kind, Kind::Text);
  EXPECT_EQ(m.data, "end");
  EXPECT_EQ(reports, 1);  // one per ping were nothing merged
}

}  // namespace
}  // namespace qb::net
