// One play through the real store, engine and status hub: the local API starts it, an overlay
// page answers "played" and "ended", and the engine logs it and goes back to idle. Run twice:
// played on the blocking pool, and (with the application's runtime known) on the request's own
// network thread with the log and status work after the answer. On the network thread the
// play's frame leaves before its answer.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/control.hpp"
#include "engine/engine.hpp"
#include "engine/play.hpp"
#include "real_app.hpp"
#include "shell/app_server.hpp"
#include "state/app_state.hpp"
#include "status/coalescing_sink.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "support.hpp"
#include "testing/eventually.hpp"
#include "testing/time_scale.hpp"

namespace qb::server::testing {
namespace {

using ::qb::testing::eventually;

class EngineEndToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(EngineEndToEnd, ApiPlayReachesThePageAndEndsInTheEngine) {
  RealApp app(GetParam());
  ASSERT_NE(app.port, 0);
  auto port = app.port;
  auto& id = app.id;
  auto& state = app.state;

  WsClient page(port);
  ASSERT_EQ(page.read(), R"({"type":"tipUrl","url":""})");
  page.send(R"({"type":"hello"})");
  ASSERT_TRUE(page.read());  // stage
  page.send(R"({"type":"audioState","state":"running"})");
  for (int i = 0; i < 500 && status::status_snapshot(*state->status).overlay_audio != "running"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  EXPECT_EQ(get(port, "/api/play/" + id).body, R"({"outcome":"played"})");
  auto play = page.read();
  ASSERT_TRUE(play);
  ASSERT_EQ(play->rfind(R"({"type":"play","playId":")", 0), 0u) << *play;
  std::string play_id = play->substr(25, play->find('"', 25) - 25);
  EXPECT_NE(play->find("/media/horn.wav"), std::string::npos) << *play;
  auto frame_armed = [&] {
    auto delays = app.clock.pending_delays();
    return std::find(delays.begin(), delays.end(), status::kWindowFrameInterval) != delays.end();
  };
  if (GetParam()) {
    // On the network thread the play's status and the telling of its activity entry wait a
    // window frame, with whatever else plays in that frame; the entry itself is in the log.
    ASSERT_TRUE(eventually(frame_armed));
    EXPECT_TRUE(status::status_snapshot(*state->status).playing.empty());
    EXPECT_EQ(engine::engine_activity(*state->engine).size(), 1u);
    EXPECT_EQ(app.sink->count("activity"), 0u);
    app.clock.advance(status::kWindowFrameInterval);
  }
  EXPECT_TRUE(
      eventually([&] { return status::status_snapshot(*state->status).playing == std::vector<std::string>{id}; }));

  page.send(R"({"type":"played","playId":")" + play_id + R"(","audio":"ok","obs":false})");
  page.send(R"({"type":"ended","playId":")" + play_id + R"("})");
  // The end is published one window frame later, from the engine's timer, with any other end
  // of that frame.
  ASSERT_TRUE(eventually(frame_armed));
  EXPECT_EQ(status::status_snapshot(*state->status).playing, std::vector<std::string>{id});
  app.clock.advance(status::kWindowFrameInterval);
  EXPECT_TRUE(status::status_snapshot(*state->status).playing.empty());
  ASSERT_TRUE(eventually([&] { return app.sink->count("activity") == 1; }));
  auto log = engine::engine_activity(*state->engine);
  EXPECT_EQ(log.front().outcome, "played");
  EXPECT_TRUE(std::holds_alternative<plays::ApiSource>(log.front().source));
}

// A burst of API plays done on the network thread, then the API's stop: the stop is the newest
// entry of the log and the last the windows are told, although the plays' held work (their
// entries' telling among it) runs only after it.
TEST(ApiBurst, AStopAfterABurstOfApiPlaysIsTheNewestEntry) {
  RealApp app(true, PlayMode::Overlap);
  ASSERT_NE(app.port, 0);
  WsClient page(app.port);
  ASSERT_TRUE(page.read());  // tip link
  page.send(R"({"type":"hello"})");
  ASSERT_TRUE(page.read());  // stage
  constexpr int kPlays = 30;
  for (int i = 0; i < kPlays; ++i) ASSERT_EQ(get(app.port, "/api/play/" + app.id).body, R"({"outcome":"played"})");
  ASSERT_EQ(get(app.port, "/api/stop").body, R"({"ok":true})");
  // The held work goes once its window frame is over; a hand-over posted late goes a frame later.
  ASSERT_TRUE(eventually([&] {
    app.clock.advance(status::kWindowFrameInterval);
    return app.sink->count("activity") == kPlays + 1;
  }));
  auto log = engine::engine_activity(*app.state->engine);
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kPlays + 1));
  EXPECT_EQ(log.front().outcome, "stopped");
  auto told = app.sink->payloads("activity");
  EXPECT_NE(told.back().find(R"("outcome":"stopped")"), std::string::npos) << told.back();
}

// The real store's lookup for an API play: an exact id first, wherever it stands, else the
// first card in library order whose lower-cased name is the trimmed, lower-cased text.
TEST(ApiLookup, AnIdFirstThenTheFirstNameInLibraryOrder) {
  RealApp app(false, PlayMode::Overlap);
  ASSERT_NE(app.port, 0);
  auto save = [&](const std::string& name) {
    Item card;
    card.name = name;
    card.sound = SoundSpec{"horn.wav", 1.0f, 0.0f, 0, std::nullopt, 1000};
    card.cooldown_secs = 0;
    card.user_cooldown_secs = 0;
    return store::store_save_item(*app.store, card).value().id;
  };
  const std::string greek = save("STRASSE Straße ΟΔΟΣ");
  const std::string twin = save("air horn");
  save(app.id);  // named as the first card's id
  struct Case {
    std::string text, played;
  } cases[] = {
      {app.id, app.id},
      {"%20%20AIR%20hORN%E3%80%80", app.id},
      {"strasse%20stra%C3%9Fe%20%CE%BF%CE%B4%CE%BF%CF%82", greek},
      {twin, twin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get(app.port, "/api/play/" + c.text).status, 200u) << c.text;
    auto log = engine::engine_activity(*app.state->engine);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().item_id, c.played) << c.text;
  }
  // The name's last capital sigma lower-cases to a final sigma.
  EXPECT_EQ(get(app.port, "/api/play/strasse%20stra%C3%9Fe%20%CE%BF%CE%B4%CE%BF%CF%83").status, 404u);
}

// A plain TCP client that reads with the kernel's receive time stamp of the bytes it got. The
// stamp is taken as the sending write hands the bytes to the loopback device, so the stamps of
// two sockets written by one thread show the order of those writes, whatever the scheduler does
// with the reader afterwards.
class StampedSocket {
 public:
  explicit StampedSocket(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    auto limit = qb::testing::scaled(std::chrono::seconds(5));
    timeval tv{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~StampedSocket() { ::close(fd_); }
  bool connected() const { return connected_; }
  void write(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // Reads until `want` has arrived; the stamp of the read that brought its last byte (none when
  // the kernel gave none), or nothing at all when the bytes never came.
  std::optional<std::optional<std::int64_t>> read_until(std::string_view want) {
    std::optional<std::int64_t> stamp;
    while (got_.find(want) == std::string::npos) {
      char data[4096];
      alignas(cmsghdr) char control[256];
      iovec iov{data, sizeof data};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(fd_, &msg, 0);
      if (n <= 0) return std::nullopt;
      got_.append(data, static_cast<std::size_t>(n));
      stamp.reset();
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          stamp = std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
        }
    }
    got_.erase(0, got_.find(want) + want.size());
    return stamp;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string got_;
};

TEST(PlayOrder, ThePlaysFrameIsWrittenBeforeItsAnswer) {
  RealApp app(true, PlayMode::Overlap);
  ASSERT_NE(app.port, 0);
  std::string host = "Host: 127.0.0.1:" + std::to_string(app.port) + "\r\n";
  StampedSocket page(app.port), api(app.port);
  ASSERT_TRUE(page.connected() && api.connected());
  page.write("GET /ws HTTP/1.1\r\n" + host +
             "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  ASSERT_TRUE(page.read_until(R"("type":"tipUrl")"));  // registered
  // The kernel may start stamping a little after it is asked to: plays go on until some of
  // them carry stamps on both sockets.
  int stamped = 0;
  for (int i = 0; i < 2000 && stamped < 20; ++i) {
    api.write("GET /api/play/" + app.id + " HTTP/1.1\r\n" + host + "\r\n");
    auto frame = page.read_until(R"("type":"play")");
    auto answer = api.read_until(R"({"outcome":"played"})");
    ASSERT_TRUE(frame && answer) << "play " << i;
    if (!*frame || !*answer) continue;
    ++stamped;
    EXPECT_LE(**frame, **answer) << "play " << i << ": the answer went out first";
  }
  EXPECT_GT(stamped, 0) << "the kernel stamped no received bytes";
}

// Frames a play on the network thread writes at once and frames the socket's loop writes for
// messages sent from another thread share one socket: each arrives whole, none is lost, and each
// sender's come in its order.
TEST(PlayOrder, FramesWrittenAtOnceAndByTheSocketsLoopArriveWholeAndInOrder) {
  RealApp app(true, PlayMode::Overlap);
  ASSERT_NE(app.port, 0);
  WsClient page(app.port);
  ASSERT_EQ(page.read(), R"({"type":"tipUrl","url":""})");
  constexpr int kPlays = 150, kOthers = 150;
  std::mutex mu;
  std::condition_variable cv;
  int plays = 0, others = 0;
  bool in_order = true, broken = false;
  std::thread reader([&] {
    while (plays < kPlays || others < kOthers) {
      auto m = page.read();
      std::lock_guard g(mu);
      if (!m) {
        broken = true;
        break;
      }
      if (m->starts_with(R"({"type":"play",)")) ++plays;
      else if (m->starts_with(R"({"type":"stopPlay","playId":"other-)"))
        in_order = in_order && *m == R"({"type":"stopPlay","playId":"other-)" + std::to_string(others++) + R"("})";
      cv.notify_all();
    }
    cv.notify_all();
  });
  // One message at a time from the other thread, so the broadcast never laps the socket.
  std::thread other([&] {
    for (int i = 0; i < kOthers; ++i) {
      app.state->overlay_tx->send(OverlayMessage{OverlayStopPlay{"other-" + std::to_string(i)}});
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return others > i || broken; });
      if (broken) return;
    }
  });
  for (int i = 0; i < kPlays; ++i) EXPECT_EQ(get(app.port, "/api/play/" + app.id).body, R"({"outcome":"played"})");
  other.join();
  reader.join();
  EXPECT_FALSE(broken) << page.last_error.message();
  EXPECT_EQ(plays, kPlays);
  EXPECT_EQ(others, kOthers);
  EXPECT_TRUE(in_order);
}

INSTANTIATE_TEST_SUITE_P(Where, EngineEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnTheRequestThread" : "OnTheBlockingPool"; });

}  // namespace
}  // namespace qb::server::testing
