#include "net/ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>

#include "net/ws_stream.hpp"
#include "runtime/asio.hpp"
#include "runtime/sockets.hpp"

namespace qb::net {

using ws_detail::connect_error;
using ws_detail::Strand;
using ws_detail::tcp;
using ws_detail::throw_if_cancelled;
using ws_detail::tuple_awaitable;

// Work handed to the connection's strand is not tied to the caller's cancellation: Asio 1.81
// forwards such a cancellation through a posted step that can outlive the spawned work. The
// caller's own wait still ends when it is cancelled or abandoned; the handed-over step finishes
// on its own (bounded by the connect limit, or a write).
inline auto detached_awaitable() {
  return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
}

namespace {

// Asio's lookup cannot be cut short (its cancel waits for the system's answer), so it runs on
// its own and the connection waits for its answer or the deadline, whichever comes first.
asio::awaitable<Result<tcp::resolver::results_type>> resolve_within(
    const Strand& strand, const std::string& host, const std::string& service,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Answer = asio::experimental::channel<void(boost::system::error_code, tcp::resolver::results_type)>;
  auto answer = std::make_shared<Answer>(strand, 1);
  auto resolver = std::make_shared<tcp::resolver>(strand);
  resolver->async_resolve(host, service,
                          [answer, resolver](const boost::system::error_code& ec, tcp::resolver::results_type r) {
                            answer->try_send(ec, std::move(r));
                          });
  asio::steady_timer limit(strand, deadline.value_or(asio::steady_timer::time_point::max()));
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (answer->async_receive(tuple_awaitable) || limit.async_wait(tuple_awaitable));
  if (first.index() == 1) co_return fail("resolving " + host + ": no answer within the connect limit");
  auto [ec, results] = std::get<0>(std::move(first));
  if (ec) co_return fail("resolving " + host + ": " + ec.message());
  co_return std::move(results);
}

// Coroutine parameters are references into the spawning lambda, which outlives the coroutine:
// GCC 12 mishandles non-trivial by-value coroutine parameters.
asio::awaitable<std::expected<WsClient, WsConnectError>> do_connect(
    const Strand& strand, const WsConnectOptions& opt,
    const std::function<WsClient(std::shared_ptr<WsClient::Impl>)>& wrap) {
  auto url = split_ws_url(opt.url);
  if (!url) co_return std::unexpected(connect_error(WsConnectError::Kind::InvalidUrl, url.error().display()));

  // The connect limit counts from here: a name lookup that hangs is cut off like a connect.
  const bool limited = opt.connect_timeout.count() > 0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(opt.connect_timeout);
  auto looked_up = co_await resolve_within(strand, url->host, std::to_string(url->port),
                                           limited ? std::optional(deadline) : std::nullopt);
  if (!looked_up) co_return std::unexpected(connect_error(WsConnectError::Kind::Other, looked_up.error().display()));
  const tcp::resolver::results_type& endpoints = *looked_up;

  beast::tcp_stream tcp_stream(strand);
  if (limited) tcp_stream.expires_at(deadline);
  auto [cec, ep] = co_await rt::connect_cloexec(tcp_stream, endpoints);
  if (cec) {
    co_return std::unexpected(connect_error(ws_detail::tcp_connect_failure_kind(cec),
                                            "connecting to " + url->host_header() + ": " + cec.message()));
  }
  tcp_stream.socket().set_option(tcp::no_delay(true));

  std::expected<std::shared_ptr<WsClient::Impl>, WsConnectError> opened;
  if (url->tls) opened = co_await ws_detail::open_tls(strand, opt, *url, tcp_stream);
  else opened = co_await ws_detail::open_plain(strand, opt, *url, tcp_stream);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return wrap(std::move(*opened));
}

}  // namespace

WsClient::WsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::WsClient(WsClient&&) noexcept = default;
WsClient& WsClient::operator=(WsClient&& o) noexcept {
  if (this != &o) {
    WsClient dying(std::move(*this));
    impl_ = std::move(o.impl_);
  }
  return *this;
}

WsClient::~WsClient() {
  if (!impl_) return;
  asio::post(impl_->strand, [impl = impl_] { impl->drop(); });
}

// The public operations are plain functions handing their arguments to a lambda that co_spawn
// keeps alive until the work ends; the work runs on the connection's strand.
asio::awaitable<std::expected<WsClient, WsConnectError>> WsClient::connect(rt::Runtime& runtime,
                                                                           const WsConnectOptions& options) {
  auto strand = asio::make_strand(rt::io_context(runtime));
  return asio::co_spawn(
      strand,
      [strand, options]() -> asio::awaitable<std::expected<WsClient, WsConnectError>> {
        std::function<WsClient(std::shared_ptr<Impl>)> wrap = [](std::shared_ptr<Impl> i) {
          return WsClient(std::move(i));
        };
        co_return co_await do_connect(strand, options, wrap);
      },
      detached_awaitable());
}

// The reader waits on the bell on its own executor and takes the message there, only when the
// read was not cancelled meanwhile: a read that loses a race (awaitable operators run their
// branches on the caller's executor) leaves its message for the next read.
asio::awaitable<WsMessage> WsClient::read() {
  const std::shared_ptr<Impl> impl = impl_;
  for (;;) {
    std::optional<WsMessage> m = impl->try_take();
    if (m) co_return std::move(*m);
    co_await impl->bell.async_receive(tuple_awaitable);
    co_await throw_if_cancelled();
  }
}

asio::awaitable<void> WsClient::wait_message() {
  const std::shared_ptr<Impl> impl = impl_;
  while (!impl->has_message()) {
    co_await impl->bell.async_receive(tuple_awaitable);
    co_await throw_if_cancelled();
  }
}

std::optional<WsMessage> WsClient::try_read() { return impl_->try_take(); }

namespace {
asio::awaitable<Status> send_kind(const std::shared_ptr<WsClient::Impl>& impl, WsMessage::Kind kind,
                                  const std::string& data) {
  return asio::co_spawn(
      impl->strand,
      [impl, kind, data]() -> asio::awaitable<Status> {
        co_return co_await impl->exclusive_write([&]() { return impl->write(kind, data); });
      },
      detached_awaitable());
}
}  // namespace

asio::awaitable<Status> WsClient::send_text(const std::string& text) {
  return send_kind(impl_, WsMessage::Kind::Text, text);
}
asio::awaitable<Status> WsClient::send_binary(const std::string& bytes) {
  return send_kind(impl_, WsMessage::Kind::Binary, bytes);
}
asio::awaitable<Status> WsClient::send_ping(const std::string& payload) {
  return send_kind(impl_, WsMessage::Kind::Ping, payload);
}
asio::awaitable<Status> WsClient::send_pong(const std::string& payload) {
  return send_kind(impl_, WsMessage::Kind::Pong, payload);
}

asio::awaitable<Status> WsClient::close(std::optional<std::uint16_t> code, const std::string& reason) {
  return asio::co_spawn(
      impl_->strand,
      [impl = impl_, code, reason]() -> asio::awaitable<Status> {
        co_return co_await impl->exclusive_write([&]() { return impl->close_frame(code, reason); });
      },
      detached_awaitable());
}

}  // namespace qb::net
