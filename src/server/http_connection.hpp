#pragma once
// The inside of the serve task, shared by its steps: one accepted connection, and the steps'
// own calls across their files (accepting and the cap in http_accept.cpp, the request head in
// http_head.cpp, the body in http_body.cpp, the answer in http_answer.cpp, the upgrade in
// http_upgrade.cpp; http_serve.cpp runs a connection through them). Internal.

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string>

#include "server/http_serve.hpp"

namespace qb::server {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using RequestHead = http::request_header<>;
using FullRequest = http::request<http::string_body>;

// One accepted connection. Its deadline is a single lazily re-armed timer: moving the deadline
// later costs a store, and a timer fires at most once per limit while the connection is busy.
struct HttpServe::Connection : std::enable_shared_from_this<HttpServe::Connection>, PlaceHolder {
  Connection(tcp::socket s, asio::ip::address peer, const rt::Clock& clock, rt::Timers& timers,
             std::shared_ptr<Counts> counts, bool loopback, rt::Duration place_grace)
      : executor(s.get_executor()), stream(std::move(s)), peer(peer), loopback(loopback), place_grace(place_grace),
        clock(clock), timers(timers), counts(std::move(counts)) {
    ++this->counts->open;
    if (!loopback) ++this->counts->lan;
  }
  ~Connection() override {
    timer.cancel();
    --counts->open;
    if (!loopback) --counts->lan;
  }
  asio::any_io_executor executor;  // kept apart: the stream is moved away at an upgrade
  beast::tcp_stream stream;
  const asio::ip::address peer;
  const bool loopback;                 // the peer is this machine
  const rt::Duration place_grace;      // a placed answer is safe from a newcomer this long
  bool busy = false;                   // a request is being answered; touched on the connection's strand
  bool upgraded = false;               // handed to a socket task: no longer an HTTP connection
  bool evicted = false;                // closed to make room for a newcomer
  bool served = false;                 // has carried a request: a client that speaks
  std::uint64_t idle_since = 0;        // when it last started waiting for a request, in accept order
  rt::Instant idle_at{};               // and when on the clock
  std::string head;                    // the answer's status line and header, its room kept between answers
  std::shared_ptr<Signal> place_free;  // wakes it while it waits for a place to go on with an answer

  // A long answer is judged by what its client has taken (acknowledged), looked at
  // when its deadline comes: what the kernel queued says nothing, as a send buffer grows to
  // megabytes for a client that reads nothing and wakes the writer only when half of it drained.
  struct Progress {
    rt::Instant placed;  // when it found the socket full
    rt::Duration stall, grace;
    double min_rate = 1;                     // bytes a second
    const std::uint64_t* written = nullptr;  // handed to the kernel, counted by the writer
    std::uint64_t delivered = 0;             // taken by the client when last looked at
  };
  std::optional<Progress> progress;

  bool is_open() const { return stream.socket().is_open(); }

  // Bytes of this answer the client has taken: those written less those still queued.
  std::uint64_t delivered() {
    int queued = 0;
    if (::ioctl(stream.socket().native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) return progress->delivered;
    const auto q = static_cast<std::uint64_t>(queued);
    return *progress->written > q ? *progress->written - q : 0;
  }

  // Until the next look at a placed answer: the stall, or less when it falls behind the rate
  // floor after the grace; zero when it has.
  rt::Duration progress_limit(rt::Instant now) const {
    const auto floor = std::chrono::duration_cast<rt::Duration>(
        std::chrono::duration<double>(static_cast<double>(progress->delivered) / progress->min_rate));
    return std::min(progress->stall, rt::saturating_elapsed(now, progress->placed + progress->grace + floor));
  }

  // Closes a connection waiting for a request; on the connection's strand.
  void evict() {
    evicted = true;
    close();
  }

  // PlaceHolder
  std::optional<double> rate_past_grace(rt::Instant now) override {
    if (!progress || !is_open()) return std::nullopt;
    const rt::Duration held = rt::saturating_elapsed(progress->placed, now);
    if (held < place_grace) return std::nullopt;
    return static_cast<double>(delivered()) / std::max(std::chrono::duration<double>(held).count(), 1e-3);
  }
  void cut() override { reset_and_close(); }

  // The current read or write must end within `limit`, else the connection is closed. On the
  // connection's strand, as is everything below.
  void arm(rt::Duration limit, bool writing = false) {
    rt::Instant at = clock.now() + limit;
    deadline = at;
    reset_on_expiry = writing;
    if (!armed || at < fire_at) schedule(limit, at);
  }
  void disarm() { deadline.reset(); }
  void end() {
    deadline.reset();
    timer.cancel();
  }

  static void close_on_strand(const std::shared_ptr<Connection>& self, bool only_if_idle) {
    asio::post(self->executor, [self, only_if_idle] {
      if (self->upgraded || (only_if_idle && self->busy)) return;
      self->close();
    });
  }

 private:
  void close() {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
    if (place_free) place_free->notify();  // a wait for a place ends with the connection
  }
  // A peer that stopped reading gets a reset: a graceful close would leave the unsent answer
  // queued in the kernel for minutes.
  void reset_and_close() {
    beast::error_code ec;
    stream.socket().set_option(tcp::socket::linger(true, 0), ec);
    close();
  }
  void schedule(rt::Duration delay, rt::Instant at) {
    timer.cancel();
    armed = true;
    fire_at = at;
    std::uint64_t g = ++generation;
    // Timers may fire on any thread (a manual clock fires on the advancing one): hop to the strand.
    timer = timers.after(delay, [w = weak_from_this(), ex = executor, g] {
      asio::post(ex, [w, g] {
        if (auto self = w.lock()) self->expire(g);
      });
    });
  }
  void expire(std::uint64_t g) {
    if (g != generation) return;  // replaced by an earlier deadline
    armed = false;
    if (!deadline || upgraded) return;
    rt::Instant now = clock.now();
    if (now >= *deadline && progress) {
      // The client took at least a second's worth at the floor since the last look (a client
      // that reads nothing still lets its kernel squeeze in a few bytes): it keeps going, on the
      // floor's terms.
      if (const std::uint64_t taken = delivered(); taken >= progress->delivered + progress->min_rate) {
        progress->delivered = taken;
        if (const rt::Duration limit = progress_limit(now); limit > rt::Duration{0}) deadline = now + limit;
      }
    }
    if (now >= *deadline) {
      if (reset_on_expiry) reset_and_close();
      else close();  // the pending read or write ends with an error and the connection goes
      return;
    }
    schedule(rt::saturating_elapsed(now, *deadline), *deadline);
  }

  const rt::Clock& clock;
  rt::Timers& timers;
  std::shared_ptr<Counts> counts;
  std::optional<rt::Instant> deadline;
  bool reset_on_expiry = false;
  bool armed = false;
  rt::Instant fire_at;
  std::uint64_t generation = 0;
  rt::TimerHandle timer;
};

// The request head (http_head.cpp).
bool is_websocket_handshake(const RequestHead& req);
// A "close" in any Connection field line: the lines of a list field are one list.
bool asks_to_close(const RequestHead& req);
// "Expect: 100-continue" of an HTTP/1.1 request (RFC 9110 10.1.1; the value is case-insensitive).
bool expects_continue(const RequestHead& req);
// Where a body ends must be beyond doubt, or the bytes after the headers could be taken for a
// second request: a Transfer-Encoding is accepted only as one final "chunked" without a
// Content-Length, and a second Host header is refused as well.
bool framing_is_plain(const RequestHead& req);
// The request's fields as the router sees them: for a target in absolute form its authority is
// the Host. `req` must outlive them.
HeaderList headers_of(const RequestHead& req);
// The request as the router sees it; `headers` and `req` must outlive it.
Request request_of(const RequestHead& req, const HeaderList& headers, const asio::ip::address& peer);

// The answer (http_answer.cpp).
Reply too_large();
Reply bad_request();
// Every write ends within `limit`: a client that stops reading cannot hold the connection.
asio::awaitable<bool> write_reply(HttpServe::Connection& conn, rt::Duration limit, const Reply& reply, bool head,
                                  bool keep_alive);

// The upgrade (http_upgrade.cpp): completes the WebSocket handshake on a connection the server no
// longer counts as HTTP and runs the page or the socket task the reply names until the socket ends.
asio::awaitable<void> run_upgraded(std::shared_ptr<ServerContext> ctx, rt::Duration handshake, beast::tcp_stream stream,
                                   const FullRequest& req, Reply reply);

}  // namespace qb::server
