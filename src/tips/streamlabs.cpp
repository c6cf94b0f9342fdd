// The Streamlabs connection: Socket.IO over Engine.IO 3, kept alive with the client's own pings.

#include "net/ws_client.hpp"
#include "runtime/waits.hpp"
#include "text/percent.hpp"
#include "tips/connection.hpp"
#include "tips/streamlabs_packets.hpp"

namespace qb::tips {
namespace {

namespace asio = boost::asio;
using Duration = std::chrono::nanoseconds;

// Far enough to mean "never", near enough that instant arithmetic cannot overflow.
constexpr Duration kFar = std::chrono::hours(24 * 365 * 50);

// The server's value in the range the timers can use: not below the floor, not beyond kFar.
Duration server_time(std::chrono::milliseconds ms, Duration floor) {
  // Compared in milliseconds, before the conversion to nanoseconds, which multiplies by a million
  // and could overflow on a huge server value.
  if (ms >= std::chrono::duration_cast<std::chrono::milliseconds>(kFar)) return kFar;
  return std::max<Duration>(ms, floor);
}

Duration until(rt::Instant when, rt::Instant now) { return rt::saturating_elapsed(now, when); }

}  // namespace

// Runs reading, pinging and the silence check in one loop, so no second task writes to the socket.
// Each pass waits for a frame or for the nearer of two deadlines, the next ping and the silence
// limit.
asio::awaitable<Result<void>> run_streamlabs(Listener& l, const std::string& token) {
  net::WsConnectOptions connect;
  connect.url = l.opt.streamlabs_url + "?token=" + text::form_urlencode(token) + "&EIO=3&transport=websocket";
  connect.ca_file = l.opt.ca_file;
  auto ex = co_await asio::this_coro::executor;
  auto ws = co_await net::WsClient::connect(l.runtime, connect);
  if (!ws) co_return fail("cannot reach Streamlabs: " + ws.error().description);

  const rt::Clock& clock = *l.opt.clock;
  Duration interval = std::chrono::seconds(25);
  Duration silence = std::chrono::seconds(85);
  rt::Instant last_seen = clock.now();
  rt::Instant next_ping = last_seen + interval;
  for (;;) {
    rt::Instant now = clock.now();
    // With the starting values the ping is due after 25 s and the silence limit after 85 s, so the
    // first wait is 25 s.
    Duration wait = std::min(until(next_ping, now), until(last_seen + silence, now));
    auto got = co_await rt::race(ex, ws->read(), rt::sleep_for(*l.opt.timers, wait));
    if (std::get<0>(got)[0] == 1) {
      now = clock.now();
      // Checked before the ping, so that a connection already past its limit fails instead of
      // being pinged once more. If neither deadline has been reached, the loop computes a new
      // wait.
      if (now >= last_seen + silence) co_return fail("Streamlabs stopped responding");
      if (now >= next_ping) {
        if (auto sent = co_await ws->send_text("2"); !sent) co_return fail(sent.error());
        next_ping = clock.now() + interval;
      }
      continue;
    }
    net::WsMessage& m = std::get<2>(got);
    // Set before the kind is looked at, so binary frames and pings also count as signs of life.
    last_seen = clock.now();
    switch (m.kind) {
      case net::WsMessage::Kind::Error: co_return fail(m.data);
      case net::WsMessage::Kind::End:
      case net::WsMessage::Kind::Close: co_return fail("connection closed by Streamlabs");
      case net::WsMessage::Kind::Text: break;
      default: continue;  // binary frames, and pings the client has answered itself
    }
    auto packet = parse_engineio_packet(m.data);
    if (auto* open = std::get_if<eio::Open>(&packet)) {
      interval = server_time(open->ping_interval, l.opt.min_ping);
      // An interval of 25 s and a timeout of 60 s give 85 s. With the default floor, a server
      // interval of 0 becomes 1 s. Two values capped at kFar add up to 100 years, which still fits
      // in 64-bit nanoseconds.
      silence = interval + server_time(open->ping_timeout, l.opt.min_ping);
      // The ping planned with the old interval is replaced, counting from the arrival of this
      // packet.
      next_ping = last_seen + interval;
    } else if (std::holds_alternative<eio::Close>(packet) || std::holds_alternative<eio::Disconnect>(packet)) {
      co_return fail("Streamlabs closed the connection");
    } else if (std::holds_alternative<eio::Ping>(packet)) {
      if (auto sent = co_await ws->send_text("3"); !sent) co_return fail(sent.error());
    } else if (std::holds_alternative<eio::Connect>(packet)) {
      publish_connected(l);
    } else if (auto* event = std::get_if<eio::Event>(&packet)) {
      if (event->name == "event")
        for (auto& tip : parse_socketio_event(event->data)) deliver(l, std::move(tip));
    } else if (auto* error = std::get_if<eio::Error>(&packet)) {
      co_return fail("Streamlabs rejected the token (" + error->text + ")");
    }
  }
}

}  // namespace qb::tips
