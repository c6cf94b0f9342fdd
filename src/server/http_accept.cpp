// Accepting connections and the cap: at the cap the longest silent connection gives way to a
// newcomer, and a failing accept backs off.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cerrno>

#include "log/log.hpp"
#include "runtime/sockets.hpp"
#include "server/access.hpp"
#include "server/http_connection.hpp"

namespace qb::server {

namespace {

// The system is short of descriptors, buffers or memory: retrying at once would only spin.
bool short_of_resources(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

// Errors of one pending connection that accept hands on (a peer that reset, or network errors
// Linux reports through accept): that connection is lost, the listener is fine.
bool lost_one_connection(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENONET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH: return true;
    default: return false;
  }
}

constexpr rt::Duration kFirstBackoff = std::chrono::milliseconds(10);
constexpr rt::Duration kLastBackoff = std::chrono::seconds(1);

}  // namespace

asio::awaitable<bool> HttpServe::pause_accepting(rt::Duration delay) {
  rt::TimerHandle timer = timers_.after(delay, resume_->waker());
  co_await resume_->wait();
  timer.cancel();
  std::lock_guard g(mu_);
  co_return !stopping_;
}

// At the cap the connection that has waited longest for a request makes room, so idle
// connections cannot lock new ones out; LAN peers share all places but a reserve that only
// this machine's peers may take, so the LAN can never crowd out a local overlay page.
HttpServe::Room HttpServe::make_room(bool loopback) {
  const std::size_t max = limits_.max_connections;
  const std::size_t lan_max = max > limits_.loopback_reserve ? max - limits_.loopback_reserve : max;
  const bool lan_full = !loopback && counts_->lan >= lan_max;
  if (!lan_full && counts_->open < max) return Room::Free;
  return close_longest_idle(lan_full) ? Room::Made : Room::None;
}

// One warning as an episode at the cap starts, and one line with its count as it ends, however
// many connections came meanwhile. It ends at the first newcomer that finds room once the cap has
// not been met for a while: a program holding the connections at the cap exactly finds room
// between its own turns.
void HttpServe::note_cap(Room room) {
  constexpr rt::Duration kEpisodeQuiet = std::chrono::seconds(10);
  const rt::Instant now = clock_.now();
  if (room == Room::Free) {
    if (!cap_episode_ || rt::saturating_elapsed(cap_episode_->last_met, now) < kEpisodeQuiet) return;
    log::info("server", "connections below the cap again: {} gave way to newcomers, {} newcomers closed",
              cap_episode_->gave_way, cap_episode_->refused);
    cap_episode_.reset();
    return;
  }
  if (!cap_episode_) {
    log::warn("server", "{} connections open: the longest silent gives way to each new one", limits_.max_connections);
    cap_episode_.emplace();
  }
  cap_episode_->last_met = now;
  ++(room == Room::Made ? cap_episode_->gave_way : cap_episode_->refused);
}

bool HttpServe::close_longest_idle(bool lan_only) {
  std::shared_ptr<Connection> oldest;
  const rt::Instant now = clock_.now();
  {
    std::lock_guard g(mu_);
    for (const auto& c : connections_) {
      if (c->busy || c->upgraded || c->evicted || (lan_only && c->loopback)) continue;
      if (rt::saturating_elapsed(c->idle_at, now) < limits_.evict_idle) continue;
      // One that never said a word goes before a kept-alive client between two requests, which
      // may be sending its next one as it is closed.
      if (!oldest || std::pair(c->served, c->idle_since) < std::pair(oldest->served, oldest->idle_since)) oldest = c;
    }
  }
  if (!oldest) return false;
  // Connections run on this thread (see serve()), so the victim is closed, and its descriptor
  // freed, right here.
  oldest->evict();
  return true;
}

bool HttpServe::cap_met_often() {
  const rt::Instant now = clock_.now();
  if (cap_met_ == 0 || rt::saturating_elapsed(cap_window_, now) >= std::chrono::seconds(1)) {
    cap_window_ = now;
    cap_met_ = 0;
  }
  // Past the burst, every newcomer closed within the second pauses accepting: a loop then costs
  // a few hundred accepts a second at most.
  return ++cap_met_ >= limits_.cap_burst;
}

// The spare descriptor lets the listener take the connection it could not accept, and close
// it, instead of leaving it queued to be offered again and again.
void HttpServe::refuse_one() {
  if (spare_ >= 0) ::close(spare_);
  const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) ::close(fd);
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

asio::awaitable<Status> HttpServe::serve() {
  auto self = shared_from_this();
  Status outcome;
  rt::Duration backoff{0};
  std::optional<boost::system::error_code> failing;  // the accept failure last logged
  bool said_short = false;                           // running out of descriptors was logged
  for (;;) {
    // Connections run on the server's one network thread, whose loop serialises them as a
    // strand would, without a strand's hand-overs.
    auto [ec, socket] = co_await rt::accept_cloexec(acceptor_);
    {
      std::lock_guard g(mu_);
      if (stopping_) break;
    }
    const bool out_of_descriptors = ec && (ec == asio::error::no_descriptors || ec.value() == ENFILE);
    if (out_of_descriptors && close_longest_idle(false)) {
      // The connection that has waited longest for a request gives its descriptor up, so the
      // newcomer (or a save, or the sound server) gets one at once. Said once per listener.
      if (!said_short) log::warn("server", "out of descriptors: closing idle connections for new ones");
      said_short = true;
      continue;
    }
    if (ec && short_of_resources(ec)) {
      // Logged once per kind of failure, not per attempt: the back-off keeps attempting.
      if (failing != ec) log::warn("server", "accepting connections failed: {}; retrying", ec.message());
      failing = ec;
      if (out_of_descriptors) refuse_one();
      backoff = backoff == rt::Duration{0} ? kFirstBackoff : std::min(backoff * 2, kLastBackoff);
      if (!co_await pause_accepting(backoff)) break;
      continue;
    }
    if (ec && lost_one_connection(ec)) continue;
    if (ec) {
      outcome = fail(fmt::format("accepting connections: {}", ec.message()));
      break;
    }
    if (failing) log::info("server", "accepting connections again");
    failing.reset();
    backoff = rt::Duration{0};
    beast::error_code ignored;
    const auto peer = socket.remote_endpoint(ignored).address();
    const bool loopback = is_loopback_peer(peer);
    const Room room = make_room(loopback);
    note_cap(room);
    if (room == Room::None) {
      // Every place is taken by a connection being served: the newcomer goes.
      socket.close(ignored);
      if (cap_met_often() && !co_await pause_accepting(limits_.cap_pause)) break;
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    socket.non_blocking(true, ignored);  // answers are first written as far as the socket takes them
    auto conn =
        std::make_shared<Connection>(std::move(socket), peer, clock_, timers_, counts_, loopback, limits_.place_grace);
    conn->idle_since = ++idle_order_;
    conn->idle_at = clock_.now();
    {
      std::lock_guard g(mu_);
      connections_.push_back(conn);
    }
    asio::co_spawn(conn->executor, run_connection(conn), asio::detached);
  }
  // Graceful end: wait until every HTTP connection has closed.
  for (;;) {
    {
      std::lock_guard g(mu_);
      if (connections_.empty()) break;
    }
    co_await idle_->wait();
  }
  co_return outcome;
}

}  // namespace qb::server
