// The answer: its head made straight into the connection's buffer, its body written at once while
// the socket takes it, long answers in places, and the overlay pages' own media lane.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/write.hpp>

#include "server/http_connection.hpp"
#include "server/play_keys.hpp"
#include "text/text.hpp"

namespace qb::server {

Reply too_large() { return text_reply(413, "Content Too Large"); }

Reply bad_request() { return text_reply(400, "Bad Request"); }

namespace {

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

}  // namespace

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

// The overlay page whose play's file a media request asks for, by a live key of that play in
// its cookie; none for anyone else's, whatever its headers say. Gone when the only keys it
// carries for the file are of sockets that are no page any more (closed, pushed out, or going
// as the key was minted).
HttpServe::MediaLane HttpServe::media_lane(const Request& request) {
  const RequestFacts& r = request.facts;
  if (!(r.path.starts_with("/media/") || r.path.starts_with("/packs/media/"))) return {};
  const auto cookie = r.headers->find("cookie");
  if (!cookie) return {};
  MediaLane lane;
  for (std::string_view key : play_keys_of(*cookie)) {
    auto owner = ctx_->play_keys.owner_of(key, r.path);
    if (!owner) continue;
    if (!owner->gone) return {std::move(owner->socket), false};
    lane.gone = true;
  }
  return lane;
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

}  // namespace qb::server
