#pragma once
// Scriptable loopback peers for network tests: a WebSocket server and an HTTP server bound to
// 127.0.0.1 on a port of their own, each optionally over TLS with a certificate made at test
// time by the `openssl` command. Every accepted connection runs its script on a thread of its
// own with plain blocking calls; destroying the server cuts every connection and joins them.
//
//   netkit::WsServer server([](netkit::WsPeer& peer) {
//     peer.accept();                          // or peer.refuse(426, "{...}")
//     peer.send_text("hello");
//     while (auto m = peer.read()) { ... }    // nullopt once the client has gone
//     peer.close(4009, "bad");                // or peer.drop() (TCP only) or peer.hold()
//   });
//   server.url()  -> "ws://127.0.0.1:PORT"   (wss:// with netkit::TlsFiles)
//
//   netkit::HttpServer http([](netkit::HttpExchange& ex) { ex.respond(200, "ok"); });
//   http.url("/path") -> "http://127.0.0.1:PORT/path"; http.requests() records each request.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qb::netkit {

using Header = std::pair<std::string, std::string>;

// A test CA and a server certificate for "localhost" and 127.0.0.1 signed by it, made once
// per test process.
struct TlsFiles {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
  // A second CA that signed nothing here: trusting only it must fail verification.
  std::filesystem::path other_ca_cert;
};
const TlsFiles& test_tls();

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<Header> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const;  // ASCII case-insensitive
};

struct WsFrame {
  enum class Kind { Text, Binary, Close } kind;
  std::string data;  // close: the reason
  std::optional<std::uint16_t> close_code;
};

class WsPeer {
 public:
  virtual ~WsPeer() = default;
  virtual const RecordedRequest& request() const = 0;
  virtual void accept() = 0;
  virtual void refuse(unsigned status, std::string body = {}) = 0;
  virtual bool send_text(const std::string& text) = 0;
  virtual bool send_binary(const std::string& bytes) = 0;
  virtual bool ping(const std::string& payload = {}) = 0;
  // The next data or close frame; nullopt when the connection ended without one.
  virtual std::optional<WsFrame> read() = 0;
  // Sends a close frame and waits for the client's answer (bounded).
  virtual void close(std::uint16_t code, const std::string& reason = {}) = 0;
  // Ends the TCP connection without a close frame.
  virtual void drop() = 0;
  // Says nothing until the client goes away or the server stops.
  virtual void hold() = 0;
  // Writes bytes straight onto the connection (after the upgrade), bypassing the framing.
  virtual void send_raw(const std::string& bytes) = 0;
  // Reads the client's frames off the wire until `count` pongs have come, the rest unread by the
  // script; false when the connection ended first. A client answers a ping only once it has
  // handled it, so this tells the script the client has taken in every ping sent before.
  virtual bool await_pongs(std::size_t count) = 0;
  // Frames the peer received so far (also those read by the script).
  std::vector<WsFrame> received() const;

  struct FrameLog {
    mutable std::mutex mu;
    std::vector<WsFrame> frames;
  };
  std::shared_ptr<FrameLog> frame_log() const { return log_; }

 protected:
  void record(const WsFrame& f);

 private:
  std::shared_ptr<FrameLog> log_ = std::make_shared<FrameLog>();
};

using WsScript = std::function<void(WsPeer&)>;

// Counts connections and lets a test wait for them, shared by both servers.
class ConnectionLog {
 public:
  void add(RecordedRequest r);
  std::vector<RecordedRequest> requests() const;
  std::size_t count() const;
  // Waits (bounded by `limit`) until at least `n` requests have arrived.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
};

class Listener;

class WsServer {
 public:
  explicit WsServer(WsScript script, const TlsFiles* tls = nullptr);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  std::uint16_t port() const;
  std::string url(const std::string& target = "") const;
  // Upgrade requests received, in order.
  std::vector<RecordedRequest> requests() const { return log_.requests(); }
  bool wait_for_connections(std::size_t n) const { return log_.wait_for(n); }
  // The frames connection number `i` (0-based, in order of arrival) has received so far.
  std::vector<WsFrame> received(std::size_t i) const;

  struct Peers;

 private:
  ConnectionLog log_;
  std::shared_ptr<Peers> peers_;
  std::unique_ptr<Listener> listener_;
  bool tls_;
};

class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual const RecordedRequest& request() const = 0;
  virtual void respond(unsigned status, const std::string& body = {}, const std::vector<Header>& headers = {}) = 0;
  // A chunked body of `total` bytes in chunks of `chunk` bytes; answers how many bytes went out
  // before the client stopped reading.
  virtual std::uint64_t respond_chunked(unsigned status, std::uint64_t total, std::size_t chunk = 64 * 1024,
                                        const std::vector<Header>& headers = {}) = 0;
  // Declares `declared` bytes with Content-Length and sends `sent` of them.
  virtual std::uint64_t respond_sized(unsigned status, std::uint64_t declared, std::uint64_t sent,
                                      const std::vector<Header>& headers = {}) = 0;
  virtual void redirect(unsigned status, const std::string& location) = 0;
  virtual void drop() = 0;
  virtual void hold() = 0;
};

using HttpScript = std::function<void(HttpExchange&)>;

class HttpServer {
 public:
  explicit HttpServer(HttpScript script, const TlsFiles* tls = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  std::string url(const std::string& target = "/") const;
  std::vector<RecordedRequest> requests() const { return log_.requests(); }
  bool wait_for_requests(std::size_t n) const { return log_.wait_for(n); }

 private:
  ConnectionLog log_;
  std::unique_ptr<Listener> listener_;
  bool tls_;
};

// An HTTP proxy that tunnels CONNECT requests and forwards absolute-form requests
// ("GET http://localhost:PORT/x") to loopback peers and refuses everything else; records each
// request it was asked, as asked. As real proxies do, it resolves the request line's host itself
// and sends the origin that host in its Host header.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:PORT"
  std::vector<RecordedRequest> requests() const { return log_.requests(); }

 private:
  ConnectionLog log_;
  std::unique_ptr<Listener> listener_;
};

// A port on 127.0.0.1 that refuses every connection for the rest of the process: it stays bound
// (never listening, without SO_REUSEADDR), so no other test or program can take it meanwhile.
std::uint16_t closed_port();
// A port on 127.0.0.1 held for a peer (nginx, OBS, a server under test) to bind itself: it stays
// bound with SO_REUSEADDR and never listens, so a server that binds with SO_REUSEADDR, as servers
// do, takes it, while no other socket's bind and no free port the kernel hands out can.
std::uint16_t unused_port();

}  // namespace qb::netkit
