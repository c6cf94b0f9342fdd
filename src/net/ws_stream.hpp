#pragma once
// The WebSocket client's connection, shared by its .cpp files only: ws_client.cpp (the public
// operations, name lookup and TCP connect), ws_plain.cpp and ws_tls.cpp (one stream kind each,
// so the heavy Beast instantiations of the two are compiled apart, in parallel).

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/url_parts.hpp"
#include "net/ws_client.hpp"

namespace qb::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;

namespace ws_detail {

using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
inline constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// After cancellation of the awaiting operation, the wake-up timer's abort must end the wait
// rather than look like a new message.
inline asio::awaitable<void> throw_if_cancelled() {
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

inline bool is_end_of_stream(const beast::error_code& ec) {
  return ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == ssl::error::stream_truncated ||
         ec == websocket::error::no_connection;
}

// What a failed TCP connect says of the server: refused, or taken and reset at once, as a server
// going away (OBS quitting) does during the connect itself; anything else is no answer of its.
inline WsConnectError::Kind tcp_connect_failure_kind(const beast::error_code& ec) {
  if (ec == asio::error::connection_refused) return WsConnectError::Kind::Refused;
  if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted || is_end_of_stream(ec))
    return WsConnectError::Kind::Ended;
  return WsConnectError::Kind::Other;
}

inline WsConnectError connect_error(WsConnectError::Kind kind, std::string text) {
  WsConnectError e;
  e.kind = kind;
  e.description = std::move(text);
  return e;
}

}  // namespace ws_detail

struct WsClient::Impl : std::enable_shared_from_this<WsClient::Impl> {
  Impl(ws_detail::Strand s, std::size_t inbox_messages, std::size_t inbox_bytes)
      : strand(s), room(s, asio::steady_timer::time_point::max()),
        inbox_messages(std::max<std::size_t>(inbox_messages, 1)), inbox_bytes(inbox_bytes),
        bell(s.get_inner_executor(), 1), write_idle(s, asio::steady_timer::time_point::max()) {}
  virtual ~Impl() = default;

  ws_detail::Strand strand;
  std::mutex inbox_mu;  // the inbox is filled on the strand and emptied by the reader's executor
  std::deque<WsMessage> inbox;
  std::size_t queued_bytes = 0;
  bool finished = false;  // a Close, End or Error has been handed out
  WsMessage ending;       // that one, for whoever asks after it
  // The pump stops reading the socket while the inbox is full, so a peer can only fill the
  // kernel's buffers, and resumes when the reader takes a message.
  asio::steady_timer room;    // on the strand
  bool pump_waiting = false;  // under inbox_mu
  bool dropped = false;       // on the strand
  const std::size_t inbox_messages;
  const std::size_t inbox_bytes;
  // Rung after each push; thread-safe, so a reader on any executor can wait on it and be
  // cancelled there.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> bell;
  bool writing = false;
  asio::steady_timer write_idle;

  virtual asio::awaitable<void> pump() = 0;
  virtual asio::awaitable<beast::error_code> write(WsMessage::Kind kind, const std::string& data) = 0;
  virtual asio::awaitable<beast::error_code> close_frame(std::optional<std::uint16_t> code,
                                                         const std::string& reason) = 0;
  virtual void drop() = 0;

  bool full_locked() const { return inbox.size() >= inbox_messages || queued_bytes >= inbox_bytes; }

  void push(WsMessage m) {
    {
      std::lock_guard g(inbox_mu);
      // Pings and pongs arrive inside one socket read, however many: a run of them not yet
      // taken is one report, the latest.
      const bool control = m.kind == WsMessage::Kind::Ping || m.kind == WsMessage::Kind::Pong;
      if (control && !inbox.empty() && inbox.back().kind == m.kind) {
        queued_bytes -= inbox.back().data.size();
        inbox.pop_back();
      }
      queued_bytes += m.data.size();
      inbox.push_back(std::move(m));
    }
    bell.try_send(boost::system::error_code{});  // a full bell already says "look again"
  }

  // On the strand: waits while the inbox is full.
  asio::awaitable<void> wait_for_room() {
    for (;;) {
      {
        std::lock_guard g(inbox_mu);
        if (dropped || !full_locked()) {
          pump_waiting = false;
          co_return;
        }
        pump_waiting = true;
      }
      room.expires_at(asio::steady_timer::time_point::max());
      co_await room.async_wait(ws_detail::tuple_awaitable);
    }
  }

  bool has_message() {
    std::lock_guard g(inbox_mu);
    return !inbox.empty() || finished;
  }

  // Takes the next message, if one is there; the same ending again once one was handed out: a
  // reader that asks after another took it (a request's wait, then the loop that watches) hears
  // how the connection ended, a close's code among it.
  std::optional<WsMessage> try_take() {
    std::lock_guard g(inbox_mu);
    if (!inbox.empty()) {
      WsMessage m = std::move(inbox.front());
      inbox.pop_front();
      queued_bytes -= m.data.size();
      if (pump_waiting && !full_locked()) {
        pump_waiting = false;
        asio::post(strand, [self = shared_from_this()] { self->room.cancel(); });
      }
      if (m.kind == WsMessage::Kind::Close || m.kind == WsMessage::Kind::End || m.kind == WsMessage::Kind::Error) {
        finished = true;
        ending = m;
      }
      return m;
    }
    if (finished) return ending;
    return std::nullopt;
  }

  // One frame at a time on the wire; pings and pongs share the queue with data frames.
  template <class F>
  asio::awaitable<Status> exclusive_write(const F& op) {
    while (writing) {
      co_await write_idle.async_wait(ws_detail::tuple_awaitable);
      co_await ws_detail::throw_if_cancelled();
    }
    writing = true;
    beast::error_code ec = co_await op();
    writing = false;
    write_idle.cancel();
    if (ec) co_return fail(ec.message());
    co_return Status{};
  }
};

namespace ws_detail {

template <class Stream>
struct StreamImpl final : WsClient::Impl {
  template <class... A>
  StreamImpl(Strand s, const WsConnectOptions& opt, A&&... a)
      : Impl(s, opt.inbox_messages, opt.inbox_bytes), ws(std::forward<A>(a)...) {}

  websocket::stream<Stream> ws;

  void watch_control_frames() {
    std::weak_ptr<WsClient::Impl> weak = shared_from_this();
    ws.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
      auto self = weak.lock();
      if (!self || kind == websocket::frame_type::close) return;
      self->push(WsMessage{kind == websocket::frame_type::ping ? WsMessage::Kind::Ping : WsMessage::Kind::Pong,
                           std::string(payload), std::nullopt});
    });
  }

  asio::awaitable<void> pump() override {
    auto self = shared_from_this();
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
      // A close frame the peer sent is its close, also when the teardown after it fails (a write
      // of ours crossing it ends the stream as "no connection").
      if (ec == websocket::error::closed || (ec && ws.reason().code != websocket::close_code::none)) {
        const auto& r = ws.reason();
        WsMessage m{WsMessage::Kind::Close, std::string(r.reason.data(), r.reason.size()), std::nullopt};
        if (r.code != websocket::close_code::none) m.close_code = static_cast<std::uint16_t>(r.code);
        push(std::move(m));
        co_return;
      }
      if (ec) {
        if (is_end_of_stream(ec)) push(WsMessage{WsMessage::Kind::End, {}, std::nullopt});
        else push(WsMessage{WsMessage::Kind::Error, ec.message(), std::nullopt});
        co_return;
      }
      push(WsMessage{ws.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                     beast::buffers_to_string(buffer.data()), std::nullopt});
      co_await wait_for_room();
    }
  }

  asio::awaitable<beast::error_code> write(WsMessage::Kind kind, const std::string& data) override {
    beast::error_code ec;
    switch (kind) {
      case WsMessage::Kind::Ping:
      case WsMessage::Kind::Pong: {
        websocket::ping_data p;
        if (data.size() > p.max_size()) co_return beast::error_code(websocket::error::bad_control_size);
        p.assign(data.data(), data.size());
        if (kind == WsMessage::Kind::Ping) std::tie(ec) = co_await ws.async_ping(p, tuple_awaitable);
        else std::tie(ec) = co_await ws.async_pong(p, tuple_awaitable);
        co_return ec;
      }
      default: {
        ws.text(kind == WsMessage::Kind::Text);
        auto [wec, n] = co_await ws.async_write(asio::buffer(data), tuple_awaitable);
        co_return wec;
      }
    }
  }

  asio::awaitable<beast::error_code> close_frame(std::optional<std::uint16_t> code,
                                                 const std::string& reason) override {
    websocket::close_reason cr;
    if (code) {
      cr.code = *code;
      cr.reason = reason.substr(0, 120);
    }
    auto [ec] = co_await ws.async_close(cr, tuple_awaitable);
    co_return ec;
  }

  void drop() override {
    dropped = true;
    room.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).socket().close(ec);
  }
};

template <class Impl>
void apply_options(Impl& impl, const WsConnectOptions& opt, const std::string& host_header) {
  auto& ws = impl.ws;
  websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::client);
  t.handshake_timeout = opt.connect_timeout.count() > 0
                            ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(opt.connect_timeout)
                            : websocket::stream_base::none();
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  ws.set_option(websocket::stream_base::decorator([headers = opt.headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  ws.read_message_max(opt.max_message_bytes);
  (void)host_header;
}

template <class Impl>
asio::awaitable<std::expected<void, WsConnectError>> upgrade(Impl& impl, const UrlParts& url) {
  websocket::response_type res;
  std::string host_header = url.host_header();
  auto [ec] = co_await impl.ws.async_handshake(res, host_header, url.target, tuple_awaitable);
  if (!ec) co_return std::expected<void, WsConnectError>{};
  if (ec == websocket::error::upgrade_declined) {
    auto e = connect_error(WsConnectError::Kind::Handshake,
                           "the server refused the WebSocket upgrade with HTTP " + std::to_string(res.result_int()));
    e.http_status = res.result_int();
    e.body = res.body();
    for (const auto& f : res) e.response_headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    co_return std::unexpected(std::move(e));
  }
  // A server going away (OBS quitting) takes the connection and resets it unanswered.
  const bool ended = ec == asio::error::connection_reset || is_end_of_stream(ec);
  co_return std::unexpected(connect_error(ended ? WsConnectError::Kind::Ended : WsConnectError::Kind::Other,
                                          "WebSocket handshake failed: " + ec.message()));
}

// A connected TCP stream upgraded to a WebSocket on its own (ws_plain.cpp) or inside TLS
// (ws_tls.cpp); the pump is reading when it returns. The stream is taken over.
asio::awaitable<std::expected<std::shared_ptr<WsClient::Impl>, WsConnectError>> open_plain(
    const Strand& strand, const WsConnectOptions& opt, const UrlParts& url, beast::tcp_stream& tcp_stream);
asio::awaitable<std::expected<std::shared_ptr<WsClient::Impl>, WsConnectError>> open_tls(const Strand& strand,
                                                                                         const WsConnectOptions& opt,
                                                                                         const UrlParts& url,
                                                                                         beast::tcp_stream& tcp_stream);

}  // namespace ws_detail

}  // namespace qb::net
