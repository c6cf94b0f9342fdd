#pragma once
// WebSocket client (ws:// and wss://) on the shared runtime, for coroutines on Asio.
//
// Usage, inside a coroutine (any executor):
//
//   net::WsConnectOptions opt;
//   opt.url = "wss://host/path?token=x";          // query included; ws:// for plain TCP
//   opt.headers = {{"Authorization", "Device a:b"}};
//   auto ws = co_await net::WsClient::connect(runtime, opt);
//   if (!ws) { /* ws.error().kind: InvalidUrl, Refused, Tls, Handshake (http_status), Other */ }
//   co_await ws->send_text("hello");               // Status; send_binary() for bytes
//   for (;;) {
//     net::WsMessage m = co_await ws->read();      // never throws; waits without limit
//     switch (m.kind) {
//       case net::WsMessage::Kind::Text: ...       // m.data
//       case net::WsMessage::Kind::Close: ...      // m.close_code (none: frame had no code), m.data = reason
//       case net::WsMessage::Kind::End: ...        // the peer closed TCP without a close frame
//       case net::WsMessage::Kind::Error: ...      // m.data = description (reset, TLS failure, ...)
//       default: ...                               // Binary, Ping, Pong: pings are answered already
//     }
//   }
//   co_await ws->close();                          // close frame without a code; or close(4000, "bye")
//
// Messages wait in a bounded inbox (`inbox_messages`, `inbox_bytes`): while it is full the
// socket is not read, so the peer cannot send faster than the reader takes. A run of pings
// not yet read is reported once. After Close, End or Error, read() answers that same ending again. Dropping the client
// closes the socket. read() may be raced against a timer (`asio::experimental::awaitable_operators`) or abandoned:
// cancelling a read loses no message, as long as the racing coroutine runs on a strand (or a one-thread executor),
// which is how the operators run their branches. Pings are answered by the client itself and still reported as Ping so
// that silence detectors see them. TLS verifies the peer against the system store, plus `ca_file` when given (tests).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "runtime/clock.hpp"

namespace qb::rt {
class Runtime;
}

namespace qb::net {

using Header = std::pair<std::string, std::string>;

struct WsConnectOptions {
  std::string url;
  std::vector<Header> headers{};  // extra handshake headers
  std::string ca_file{};          // extra trusted roots (PEM); the system store is always used
  // Bounds TCP connect, TLS and the HTTP upgrade together; zero means no limit of our own.
  rt::Duration connect_timeout = std::chrono::seconds(30);
  std::size_t max_message_bytes = 16 * 1024 * 1024;
  // Messages received but not yet read: at either bound the socket is read no further until
  // the reader takes one, so a fast peer fills only the kernel's buffers.
  std::size_t inbox_messages = 256;
  std::size_t inbox_bytes = 1024 * 1024;
};

struct WsConnectError {
  enum class Kind {
    InvalidUrl,  // scheme other than ws/wss, no host, bad port
    Refused,     // the operating system reported the connection as refused
    Tls,         // TLS handshake or certificate verification failed
    Handshake,   // the server answered the upgrade with another HTTP status
    Ended,       // the connection was reset or ended before the upgrade was answered
    Other,       // name lookup, timeouts, malformed answers
  };
  Kind kind = Kind::Other;
  std::string description;
  unsigned http_status = 0;  // Handshake only
  std::string body;          // Handshake only: the refusal's body, if any
  std::vector<Header> response_headers;

  Error error() const { return Error(description); }
};

struct WsMessage {
  enum class Kind { Text, Binary, Ping, Pong, Close, End, Error };
  Kind kind = Kind::End;
  std::string data;                         // payload; close reason; error description
  std::optional<std::uint16_t> close_code;  // Close only; none when the frame carried no code
};

class WsClient {
 public:
  // Arguments are taken by reference and copied at once (GCC 12 mishandles by-value
  // parameters of calls inside co_await expressions).
  static boost::asio::awaitable<std::expected<WsClient, WsConnectError>> connect(rt::Runtime& runtime,
                                                                                 const WsConnectOptions& options);

  // An unconnected client (a placeholder; every operation needs a connected one).
  WsClient() = default;
  WsClient(WsClient&&) noexcept;
  WsClient& operator=(WsClient&&) noexcept;
  ~WsClient();

  boost::asio::awaitable<WsMessage> read();
  // Beside other waits (an awaitable operator ||, which drops the result of a wait it cancels
  // after it finished): waits until a message can be taken, taking none; try_read takes it.
  boost::asio::awaitable<void> wait_message();
  std::optional<WsMessage> try_read();
  boost::asio::awaitable<Status> send_text(const std::string& text);
  boost::asio::awaitable<Status> send_binary(const std::string& bytes);
  boost::asio::awaitable<Status> send_ping(const std::string& payload = {});
  boost::asio::awaitable<Status> send_pong(const std::string& payload = {});
  // Sends a close frame (without a code when `code` is none) and waits for the peer's answer or
  // the end of the connection.
  boost::asio::awaitable<Status> close(std::optional<std::uint16_t> code = std::nullopt,
                                       const std::string& reason = {});

  struct Impl;

 private:
  explicit WsClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qb::net
