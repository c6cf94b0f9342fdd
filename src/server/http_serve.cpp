/*
 * Carries a connection through its requests one after another, and stops the server. For each
 * request, run_connection reads the head and any body, builds the router's view of it, takes a
 * reply at once or awaits it, and sends it; an upgrade leaves that loop for good. The connection
 * list and the stopping flag are shared under mu_, while sockets are closed by work posted to
 * their own executors, so a stop may be asked for from another thread.
 */
#include "server/http_serve.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/write.hpp>

#include "error/overload.hpp"
#include "log/log.hpp"
#include "server/descriptors.hpp"
#include "server/http_connection.hpp"

namespace qb::server {

HttpServe::HttpServe(std::shared_ptr<ServerContext> ctx, tcp::acceptor acceptor, rt::Waker on_closed)
    : ctx_(std::move(ctx)), limits_(fit_to_descriptors(ctx_->options.connections, descriptor_limit())),
      clock_(limits_.clock ? *limits_.clock : rt::SystemClock::instance()),
      timers_(limits_.timers ? *limits_.timers : ctx_->runtime.timers()), acceptor_(std::move(acceptor)),
      media_(limits_.media, clock_), bodies_(limits_.bodies, clock_), overlay_media_(limits_.overlay_media, clock_),
      spare_(::open("/dev/null", O_RDONLY | O_CLOEXEC)), on_closed_(std::move(on_closed)) {
  idle_ = std::make_shared<Signal>(acceptor_.get_executor());
  resume_ = std::make_shared<Signal>(acceptor_.get_executor());
  if (limits_.max_connections != ctx_->options.connections.max_connections)
    log::info("server", "at {} descriptors: up to {} connections and {} file answers at once", descriptor_limit(),
              limits_.max_connections, limits_.media.places + limits_.overlay_media.places);
}

HttpServe::~HttpServe() {
  if (spare_ >= 0) ::close(spare_);
}

void HttpServe::close_connections(bool only_idle) {
  std::vector<std::shared_ptr<Connection>> conns;
  {
    // The flag is set and the list copied under one lock; the closing then works from the copy, so
    // mu_ is not held while other code runs.
    std::lock_guard g(mu_);
    stopping_ = true;
    conns = connections_;
  }
  // The posted work holds a shared pointer to the server, which keeps it alive until the acceptor
  // is closed and on_closed_ has run.
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->acceptor_.close(ec);
    self->listener_closed_ = true;
    if (self->on_closed_) self->on_closed_();
  });
  for (auto& c : conns) Connection::close_on_strand(c, only_idle);
  idle_->notify();
  resume_->notify();
}

// Idle keep-alive connections close now; busy ones after their answer.
void HttpServe::request_stop() { close_connections(true); }

void HttpServe::abort() { close_connections(false); }

void HttpServe::forget(const std::shared_ptr<Connection>& conn) {
  {
    std::lock_guard g(mu_);
    std::erase(connections_, conn);
  }
  idle_->notify();
}

bool HttpServe::stopping() {
  std::lock_guard g(mu_);
  return stopping_;
}

asio::awaitable<void> HttpServe::run_connection(std::shared_ptr<Connection> conn) {
  auto self = shared_from_this();
  beast::error_code ec;
  auto peer = conn->stream.socket().remote_endpoint(ec).address();
  // Outlives each request's parser: a read may bring in the start of the next request, which the
  // next turn parses from here.
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(limits_.body_limit);
    if (!co_await read_head(conn, buffer, parser, first)) break;
    auto& req = parser.get();
    // A request without a body is done after its head, so it skips read_body and gets no "100
    // Continue".
    if (!parser.is_done()) {
      if (!co_await read_body(conn, buffer, parser)) break;
      std::string().swap(req.body());  // the body itself is not used
    }
    // Set only now, so a stop closes a connection still sending its request, but lets one being
    // answered finish.
    conn->busy = true;

    const HeaderList headers = headers_of(req);
    const Request request = request_of(req, headers, peer);
    // A key of a socket that has gone is spent: its request is closed at once, so a program
    // that kept the keys of the sockets it closed costs a connection, not an answer.
    MediaLane lane = media_lane(request);
    if (lane.gone && !lane.page) break;
    Reply reply;
    auto routed = route_at_once(ctx_, request);
    WaitingHandler later = std::visit(Overload{[&](Reply& now) -> WaitingHandler {
                                                 reply = std::move(now);
                                                 return nullptr;
                                               },
                                               [](WaitingHandler waiting) { return waiting; }},
                                      routed);
    if (later) reply = co_await route_request(ctx_, request, later);

    if (reply.upgrade || reply.socket_task) {
      // Set before the stream is moved away: a close or a timer expiry already posted sees the
      // flag and leaves the connection alone.
      conn->upgraded = true;
      conn->end();  // the socket keeps its own time from here on
      forget(conn);
      co_await run_upgraded(ctx_, limits_.handshake, std::move(conn->stream), req, std::move(reply));
      co_return;
    }

    bool keep = req.keep_alive() && !asks_to_close(req) && !stopping();
    const bool ok = co_await send_answer(conn, std::move(reply), req.method() == http::verb::head, lane.page, keep);
    conn->disarm();
    conn->busy = false;
    conn->idle_since = ++idle_order_;
    conn->idle_at = clock_.now();
    // Asked again because a stop that came during the answer passed over this busy connection;
    // without this look it would wait for another request.
    if (!ok || !keep || stopping()) break;
  }
  conn->end();
  conn->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  conn->stream.socket().close(ec);
  forget(conn);
}

}  // namespace qb::server
