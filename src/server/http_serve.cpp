#include "server/http_serve.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cerrno>

#include "error/overload.hpp"
#include "log/log.hpp"
#include "runtime/sockets.hpp"
#include "server/access.hpp"
#include "server/descriptors.hpp"
#include "server/play_keys.hpp"
#include "server/ws_stream.hpp"
#include "text/text.hpp"

namespace qb::server {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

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
    std::lock_guard g(mu_);
    stopping_ = true;
    conns = connections_;
  }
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

namespace {

using RequestHead = http::request_header<>;
using FullRequest = http::request<http::string_body>;

// RFC 6455: the key is a base64-encoded 16-byte nonce, so 22 characters of the alphabet (the
// last holding 2 bits, the rest of its six zero) and "==".
bool websocket_key_valid(std::string_view key) {
  if (key.size() != 24 || !key.ends_with("==")) return false;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < 22; ++i)
    if (kAlphabet.find(key[i]) == std::string_view::npos) return false;
  return std::string_view("AQgw").find(key[21]) != std::string_view::npos;
}

bool is_websocket_handshake(const RequestHead& req) {
  if (req.method() != http::verb::get) return false;
  if (!beast::websocket::is_upgrade(req)) return false;
  if (req[http::field::sec_websocket_version] != "13") return false;
  return websocket_key_valid(req[http::field::sec_websocket_key]);
}

// The target's parts in absolute form ("http://host:port/path?query"), which a server must
// serve as the origin form, the authority taking the Host header's place; none for the origin
// form and the others.
struct AbsoluteTarget {
  std::string_view authority;
  std::string_view path;  // "/" when the target names none
  std::optional<std::string_view> query;
};
std::optional<AbsoluteTarget> absolute_target(std::string_view target) {
  std::size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = target.substr(0, scheme_end);
  if (!beast::iequals(scheme, "http") && !beast::iequals(scheme, "https")) return std::nullopt;
  std::string_view rest = target.substr(scheme_end + 3);
  const std::size_t end = rest.find_first_of("/?");
  AbsoluteTarget out{rest.substr(0, end), "/", std::nullopt};
  if (end == std::string_view::npos) return out;
  rest.remove_prefix(end);
  const std::size_t q = rest.find('?');
  if (rest.front() == '/') out.path = rest.substr(0, q);
  if (q != std::string_view::npos) out.query = rest.substr(q + 1);
  return out;
}

// A "close" in any Connection field line: the lines of a list field are one list.
bool asks_to_close(const RequestHead& req) {
  for (const auto& field : req) {
    if (field.name() != http::field::connection) continue;
    std::string_view list = field.value();
    while (!list.empty())
      if (beast::iequals(text::next_list_item(list), "close")) return true;
  }
  return false;
}

// "Expect: 100-continue" of an HTTP/1.1 request (RFC 9110 10.1.1; the value is case-insensitive).
bool expects_continue(const RequestHead& req) {
  if (req.version() < 11) return false;
  for (const auto& field : req)
    if (field.name() == http::field::expect && beast::iequals(text::trim_blanks(field.value()), "100-continue"))
      return true;
  return false;
}

Reply plain_answer(unsigned status, std::string body) {
  Reply r;
  r.status = status;
  r.header("content-type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Reply too_large() { return plain_answer(413, "Content Too Large"); }

Reply bad_request() { return plain_answer(400, "Bad Request"); }

// Where a body ends must be beyond doubt, or the bytes after the headers could be taken for a
// second request: a Transfer-Encoding is accepted only as one final "chunked" without a
// Content-Length, and a second Host header is refused as well.
bool framing_is_plain(const RequestHead& req) {
  if (req.count(http::field::host) > 1) return false;
  // An HTTP/1.1 request without a Host is malformed, whatever its target.
  if (req.version() >= 11 && req.count(http::field::host) == 0) return false;
  // An upgrade to a WebSocket with a key that is no nonce is no handshake to refuse politely.
  if (beast::websocket::is_upgrade(req) && !websocket_key_valid(req[http::field::sec_websocket_key])) return false;
  std::vector<std::string_view> codings;
  for (const auto& field : req) {
    if (field.name() != http::field::transfer_encoding) continue;
    std::string_view list = field.value();
    while (!list.empty())
      if (auto item = text::next_list_item(list); !item.empty()) codings.push_back(item);
    if (codings.empty()) return false;  // a Transfer-Encoding that names no coding
  }
  if (codings.empty()) return true;
  if (req.version() < 11 || req.count(http::field::content_length) > 0) return false;
  return codings.size() == 1 && beast::iequals(codings.front(), "chunked");
}

// The answer's status line and header, byte for byte as Beast's serializer writes them (names as
// given, values trimmed, then "Connection: close" when the connection ends and the length),
// made straight into the connection's buffer: copying every header into Beast's fields cost an
// allocation per header on every answer.
void write_head(std::string& out, const Reply& reply, bool keep_alive, std::uint64_t content_length) {
  out.clear();
  out += "HTTP/1.1 ";
  out += std::to_string(reply.status);
  out += ' ';
  const auto reason = http::obsolete_reason(static_cast<http::status>(reply.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : reply.headers) {
    out += name;
    out += ": ";
    out += text::trim_blanks(value);
    out += "\r\n";
  }
  if (!keep_alive) out += "Connection: close\r\n";
  if (reply.status != 204) {  // a 204 has no body, and says no length
    out += "Content-Length: ";
    out += std::to_string(content_length);
    out += "\r\n";
  }
  out += "\r\n";
}

// What an answer has left to send: its status line and header, then its body from memory or
// from a file slice read in 64 KiB chunks (memory stays flat whatever the file's size).
class Outgoing {
 public:
  Outgoing(std::string_view head, std::string_view body, const FileSlice* file)
      : head_(head), body_(body), file_(file) {
    if (file_) {
      offset_ = file_->offset;
      left_ = file_->length;
    }
  }
  bool done() const { return head_.empty() && body_.empty() && left_ == 0; }
  // The bytes to write next; false when the file cannot be read.
  bool next(std::array<asio::const_buffer, 2>& out) {
    if (body_.empty() && left_ > 0) {
      chunk_.resize(64 * 1024);
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, chunk_.size()));
      const ssize_t got = ::pread(*file_->fd, chunk_.data(), want, static_cast<off_t>(offset_));
      if (got <= 0) return false;
      body_ = std::string_view(chunk_.data(), static_cast<std::size_t>(got));
      offset_ += static_cast<std::uint64_t>(got);
      left_ -= static_cast<std::uint64_t>(got);
    }
    out = {asio::buffer(head_.data(), head_.size()), asio::buffer(body_.data(), body_.size())};
    return true;
  }
  void consumed(std::size_t n) {
    const std::size_t from_head = std::min(n, head_.size());
    head_.remove_prefix(from_head);
    body_.remove_prefix(n - from_head);
    sent_ += n;
  }
  std::uint64_t sent() const { return sent_; }
  const std::uint64_t* sent_counter() const { return &sent_; }

 private:
  std::string_view head_, body_;
  const FileSlice* file_;
  std::uint64_t offset_ = 0, left_ = 0, sent_ = 0;
  std::vector<char> chunk_;
};

// Done; the socket is full; the turn is up with the socket still taking bytes; failed.
enum class Wrote { Done, Full, Turn, Failed };

// Writes what the socket takes now, without waiting (the socket is non-blocking), for at most
// `turn`: a client that reads as fast as loopback goes still leaves the network thread to the
// others, and only a socket that is really full sends an answer on to a place.
Wrote write_at_once(tcp::socket& socket, Outgoing& out, rt::Duration turn) {
  std::array<asio::const_buffer, 2> parts;
  const auto start = std::chrono::steady_clock::now();
  while (!out.done()) {
    if (std::chrono::steady_clock::now() - start >= turn) return Wrote::Turn;
    if (!out.next(parts)) return Wrote::Failed;
    beast::error_code ec;
    const std::size_t n = socket.write_some(parts, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return Wrote::Full;
    if (ec) return Wrote::Failed;
    out.consumed(n);
  }
  return Wrote::Done;
}

// Writes the rest as the socket drains; `arm` sets the limit of each write before it starts.
template <class Arm>
asio::awaitable<bool> write_rest(HttpServe::Connection& conn, Outgoing& out, Arm arm) {
  std::array<asio::const_buffer, 2> parts;
  while (!out.done()) {
    if (!out.next(parts)) co_return false;
    arm();
    auto [ec, n] = co_await conn.stream.socket().async_write_some(parts, use_tuple);
    if (ec) co_return false;
    out.consumed(n);
  }
  co_return true;
}

// Every write ends within `limit`: a client that stops reading cannot hold the connection.
asio::awaitable<bool> write_reply(HttpServe::Connection& conn, rt::Duration limit, const Reply& reply, bool head,
                                  bool keep_alive) {
  write_head(conn.head, reply, keep_alive, reply.body_size());
  const std::string_view body = reply.static_body.data() ? reply.static_body : std::string_view(reply.body);
  Outgoing out(conn.head, head || reply.file ? std::string_view() : body,
               head         ? nullptr
               : reply.file ? &*reply.file
                            : nullptr);
  const Wrote wrote = write_at_once(conn.stream.socket(), out, rt::Duration::max());
  if (wrote != Wrote::Full) co_return wrote == Wrote::Done;
  co_return co_await write_rest(conn, out, [&] { conn.arm(limit, true); });
}

// The request's fields as the router sees them: for a target in absolute form its authority is
// the Host. `req` must outlive them.
HeaderList headers_of(const RequestHead& req) {
  HeaderList headers;
  const auto absolute = absolute_target(req.target());
  for (const auto& field : req)
    if (!absolute || field.name() != http::field::host) headers.add(field.name_string(), field.value());
  if (absolute) headers.add("host", absolute->authority);
  return headers;
}

// The request as the router sees it; `headers` and `req` must outlive it.
Request request_of(const RequestHead& req, const HeaderList& headers, const asio::ip::address& peer) {
  std::string_view target = req.target();
  Request request;
  request.facts.method = req.method_string();
  if (const auto absolute = absolute_target(target)) {
    request.facts.path = absolute->path;
    request.facts.query = absolute->query;
  } else {
    std::size_t q = target.find('?');
    request.facts.path = target.substr(0, q);
    if (q != std::string_view::npos) request.facts.query = target.substr(q + 1);
  }
  request.facts.headers = &headers;
  request.facts.peer = peer;
  request.websocket_handshake = is_websocket_handshake(req);
  return request;
}

// Completes the WebSocket handshake on a connection the server no longer counts as HTTP and
// runs the page or the socket task the reply names until the socket ends.
asio::awaitable<void> run_upgraded(std::shared_ptr<ServerContext> ctx, rt::Duration handshake, beast::tcp_stream stream,
                                   const FullRequest& req, Reply reply) {
  auto ws = std::make_unique<OverlaySocketStream>(std::move(stream));
  auto timeouts = beast::websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.handshake_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(handshake);
  // The socket tasks keep the page alive themselves: Beast's idle timer is re-armed on every
  // frame read, a timer system call per frame.
  timeouts.idle_timeout = beast::websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws->ws.set_option(timeouts);
  // Pages send only short replies: anything longer ends the socket before it is buffered.
  ws->ws.read_message_max(ctx->options.socket_message_bytes);
  auto [aec] = co_await ws->ws.async_accept(req, use_tuple);
  if (aec) co_return;  // the registration is released with the reply
  if (reply.socket_task) {
    SocketTask task = std::move(reply.socket_task);
    co_await task(std::move(ws));
    co_return;
  }
  co_await run_overlay_socket(ctx, std::move(reply.upgrade), std::move(ws));
}

}  // namespace

// The overlay page whose play's file a media request asks for, by a live key of that play in
// its cookie; none for anyone else's, whatever its headers say.
std::optional<std::string> HttpServe::overlay_page(const Request& request) {
  const RequestFacts& r = request.facts;
  if (!(r.path.starts_with("/media/") || r.path.starts_with("/packs/media/"))) return std::nullopt;
  const auto cookie = r.headers->find("cookie");
  if (!cookie) return std::nullopt;
  // A key opens the lane only while its socket is a page: a closed or pushed-out socket's keys
  // are dropped with it, and one minted as it went is refused here.
  for (std::string_view key : play_keys_of(*cookie))
    if (auto page = ctx_->play_keys.page_of(key, r.path); page && ctx_->clients.registered(*page)) return page;
  return std::nullopt;
}

bool HttpServe::stopping() {
  std::lock_guard g(mu_);
  return stopping_;
}

// The place an answer waits for when its kind is full, before its first byte, for a few
// seconds at most; each second it looks again for a placed answer past its grace to cut.
asio::awaitable<bool> HttpServe::wait_for_place(const std::shared_ptr<Connection>& conn, Places& kind,
                                                const PlaceOwner& owner) {
  if (!kind.admits(owner)) co_return false;
  if (!conn->place_free) conn->place_free = std::make_shared<Signal>(conn->executor);
  const rt::Instant until = clock_.now() + limits_.place_wait;
  rt::TimerHandle tick;
  auto keep_waiting = [&] {
    const rt::Instant now = clock_.now();
    if (!conn->is_open() || now >= until) return false;
    tick = timers_.after(std::min<rt::Duration>(rt::saturating_elapsed(now, until), std::chrono::seconds(1)),
                         conn->place_free->waker());
    return true;
  };
  const bool placed = co_await kind.take(owner, *conn, *conn->place_free, keep_waiting);
  tick.cancel();
  co_return placed;
}

asio::awaitable<bool> HttpServe::send_answer(const std::shared_ptr<Connection>& conn, Reply reply, bool head_only,
                                             const std::optional<std::string>& page, bool& keep) {
  // A long answer is held to the stall and rate rules; a file, or an owned made answer, holds a
  // place too once its socket is full. Shared bytes (the card list) cost nothing more per client
  // than their connection.
  const bool long_answer = !head_only && (reply.file || reply.body_size() >= limits_.large_body);
  Places* kind = nullptr;
  if (long_answer) {
    if (reply.file) kind = page ? &overlay_media_ : &media_;
    else if (!reply.static_body.data()) kind = &bodies_;
  }
  PlaceOwner owner;
  // A key harvested by a LAN device still counts against the LAN's share.
  if (kind == &overlay_media_) owner = PlaceOwner{fmt::format("page {}", *page), !conn->loopback, true};
  else if (!conn->loopback) owner = PlaceOwner{conn->peer.to_string(), true, true};

  bool placed = false;
  if (kind && !kind->can_place(owner)) {
    // The kind is full: a place first, so that an answer is either whole or refused.
    placed = co_await wait_for_place(conn, *kind, owner);
    if (!conn->is_open()) co_return false;
    if (!placed) {
      reply = json_error(503, kind == &bodies_ ? "too many large answers at once" : "too many media requests");
      keep = false;
      kind = nullptr;
    }
  }
  struct Release {
    Places* kind;
    const PlaceOwner& owner;
    Connection& conn;
    bool& placed;
    ~Release() {
      if (placed) kind->release(owner, conn);
    }
  } release{kind, owner, *conn, placed};

  write_head(conn->head, reply, keep, reply.body_size());
  const std::string_view body = reply.static_body.data() ? reply.static_body : std::string_view(reply.body);
  const FileSlice* file = !head_only && reply.file ? &*reply.file : nullptr;
  Outgoing out(conn->head, head_only || reply.file ? std::string_view() : body, file);
  // Nothing else runs between the look at the places above and the first write's end, so the
  // place found free is still free here. It is taken before the answer lets others run: a
  // reader quick enough to outlast a turn would otherwise find it gone.
  auto take_place = [&] {
    if (!kind || placed) return;
    kind->place(owner, *conn);
    placed = true;
  };
  Wrote wrote;
  while ((wrote = write_at_once(conn->stream.socket(), out, limits_.write_turn)) == Wrote::Turn) {
    take_place();
    co_await asio::post(conn->executor, asio::use_awaitable);
    if (!conn->is_open()) co_return false;
  }
  if (wrote != Wrote::Full) co_return wrote == Wrote::Done;
  if (!long_answer) co_return co_await write_rest(*conn, out, [&] { conn->arm(limits_.write, true); });
  take_place();
  const double rate = static_cast<double>(std::max<std::size_t>(limits_.min_rate, 1));
  conn->progress = Connection::Progress{clock_.now(), limits_.stall, limits_.write, rate, out.sent_counter(), 0};
  conn->progress->delivered = conn->delivered();
  conn->arm(limits_.stall, true);
  const bool ok = co_await write_rest(*conn, out, [] {});
  conn->progress.reset();
  co_return ok;
}

asio::awaitable<void> HttpServe::run_connection(std::shared_ptr<Connection> conn) {
  auto self = shared_from_this();
  beast::error_code ec;
  auto peer = conn->stream.socket().remote_endpoint(ec).address();
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(limits_.body_limit);
    // One limit per request covers waiting for it and reading its headers, so a slow header
    // costs no more than an idle connection.
    conn->arm(first ? limits_.read : limits_.idle);
    auto [rec, n] = co_await http::async_read_header(conn->stream, buffer, parser, use_tuple);
    conn->disarm();
    if (rec) {
      if (rec == http::error::body_limit) co_await write_reply(*conn, limits_.write, too_large(), false, false);
      else if (rec != http::error::end_of_stream && rec != asio::error::operation_aborted &&
               rec != asio::error::connection_reset && rec != asio::error::eof && rec != asio::error::bad_descriptor)
        co_await write_reply(*conn, limits_.write, bad_request(), false, false);
      break;
    }
    conn->busy = true;
    conn->served = true;
    auto& req = parser.get();
    if (!framing_is_plain(req)) {
      co_await write_reply(*conn, limits_.write, bad_request(), false, false);
      break;
    }
    if (!parser.is_done()) {
      // A client that asked first waits for the word before it sends its body.
      if (expects_continue(req)) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        conn->arm(limits_.write, true);
        auto [cec, cn] = co_await asio::async_write(conn->stream.socket(), asio::buffer(kContinue), use_tuple);
        conn->disarm();
        if (cec) break;
      }
      // A request acts only once its body has come whole and well framed: a broken chunk, or a
      // body cut short, does nothing. The body itself is not used.
      conn->arm(limits_.read);
      auto [bec, bn] = co_await http::async_read(conn->stream, buffer, parser, use_tuple);
      conn->disarm();
      if (bec) {
        if (bec == http::error::body_limit) {
          co_await write_reply(*conn, limits_.write, too_large(), false, false);
        } else if (bec != asio::error::operation_aborted && bec != asio::error::connection_reset &&
                   bec != asio::error::eof && bec != http::error::partial_message &&
                   bec != asio::error::bad_descriptor) {
          co_await write_reply(*conn, limits_.write, bad_request(), false, false);
        }
        break;
      }
      std::string().swap(req.body());
    }

    const HeaderList headers = headers_of(req);
    const Request request = request_of(req, headers, peer);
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
      conn->upgraded = true;
      conn->end();  // the socket keeps its own time from here on
      forget(conn);
      co_await run_upgraded(ctx_, limits_.handshake, std::move(conn->stream), req, std::move(reply));
      co_return;
    }

    bool keep = req.keep_alive() && !asks_to_close(req) && !stopping();
    const bool ok =
        co_await send_answer(conn, std::move(reply), req.method() == http::verb::head, overlay_page(request), keep);
    conn->disarm();
    conn->busy = false;
    conn->idle_since = ++idle_order_;
    conn->idle_at = clock_.now();
    if (!ok || !keep || stopping()) break;
  }
  conn->end();
  conn->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  conn->stream.socket().close(ec);
  forget(conn);
}

}  // namespace qb::server
