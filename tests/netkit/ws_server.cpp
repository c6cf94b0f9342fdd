/*
 * Runs a scripted WebSocket server for tests, over plain TCP or TLS. The listener hands each
 * connection to a handler that does the TLS handshake if one is needed, reads the HTTP upgrade
 * request, wraps the connection in a Peer and runs the script on it with blocking calls. The
 * upgrade itself is answered later, by the first Peer operation that needs it, so a script can
 * still refuse it. Frame logs are shared with the server object, so a test can read them from its
 * own thread, even after the connection has ended.
 */
#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "netkit/listener.hpp"
#include "netkit/netkit.hpp"

namespace qb::netkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Returns a copy made under the lock, because the script may still be recording on another thread.
std::vector<WsFrame> WsPeer::received() const {
  std::lock_guard g(log_->mu);
  return log_->frames;
}
void WsPeer::record(const WsFrame& f) {
  std::lock_guard g(log_->mu);
  log_->frames.push_back(f);
}

namespace {

// Walks the fields instead of looking names up, so a header sent twice gives two entries.
RecordedRequest record_request(const http::request<http::string_body>& req) {
  RecordedRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = req.body();
  return r;
}

// Next is the TCP socket itself or a TLS stream over it. WebSocket bytes go through next_, while
// socket_ is the TCP socket in both cases, so drop() and hold() act below TLS. Both are references
// and must outlive the peer.
template <class Next>
class Peer final : public WsPeer {
 public:
  Peer(tcp::socket& socket, Next& next, RecordedRequest request, http::request<http::string_body> raw)
      : socket_(socket), next_(next), ws_(next), request_(std::move(request)), raw_(std::move(raw)) {}

  const RecordedRequest& request() const override { return request_; }

  void accept() override {
    if (accepted_) return;
    // Set before the handshake, so a handshake that throws is not tried again by a later call.
    accepted_ = true;
    // The request was already read from the stream by serve(), so the handshake has to be given it
    // rather than read one.
    ws_.accept(raw_);
  }
  void refuse(unsigned status, std::string body) override {
    // Keeps later operations from sending an upgrade response after the refusal.
    accepted_ = true;
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(body);
    // Sets Content-Length from the body, so it has to follow the body assignment.
    res.prepare_payload();
    res.keep_alive(false);
    boost::system::error_code ec;
    http::write(next_, res, ec);
    drop();
  }
  bool send_text(const std::string& text) override { return write(true, text); }
  bool send_binary(const std::string& bytes) override { return write(false, bytes); }
  bool ping(const std::string& payload) override {
    accept();
    boost::system::error_code ec;
    // A ping payload holds at most 125 bytes, and c_str() ends it at the first NUL.
    ws_.ping(websocket::ping_data(payload.c_str()), ec);
    return !ec;
  }
  // Gives one whole message per call, however many frames it came in. Pings and pongs are handled
  // inside ws_.read() and never returned. A close from the client comes back as a Close frame; any
  // other failure gives nullopt and records nothing.
  std::optional<WsFrame> read() override {
    accept();
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws_.read(buffer, ec);
    if (ec == websocket::error::closed) {
      WsFrame f{WsFrame::Kind::Close, std::string(ws_.reason().reason.c_str()), std::nullopt};
      // A close frame may carry no code; close_code then stays empty.
      if (ws_.reason().code != websocket::close_code::none) f.close_code = ws_.reason().code;
      record(f);
      return f;
    }
    if (ec) return std::nullopt;
    WsFrame f{ws_.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary, beast::buffers_to_string(buffer.data()),
              std::nullopt};
    record(f);
    return f;
  }
  void close(std::uint16_t code, const std::string& reason) override {
    accept();
    boost::system::error_code ec;
    websocket::close_reason cr(static_cast<websocket::close_code>(code), reason);
    // Sends the close frame, then waits for the client's own, discarding messages that arrive
    // meanwhile.
    ws_.close(cr, ec);
  }
  // Ends the connection without a WebSocket close frame. The shutdown needs the descriptor, so it
  // comes before close().
  void drop() override {
    boost::system::error_code ec;
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
    socket_.close(ec);
  }
  void send_raw(const std::string& bytes) override {
    accept();
    boost::system::error_code ec;
    // Goes around ws_, so the bytes get no WebSocket framing and the script can send frames built
    // by hand. Under TLS they are still encrypted.
    asio::write(next_, asio::buffer(bytes), ec);
  }
  // Parses frames by hand from next_, because ws_.read() would consume pongs unseen. Other frames
  // met on the way are dropped without being recorded.
  bool await_pongs(std::size_t count) override {
    accept();
    boost::system::error_code ec;
    auto take = [&](std::size_t n) {
      std::string bytes(n, '\0');
      if (n) asio::read(next_, asio::buffer(bytes), ec);
      return bytes;
    };
    for (std::size_t pongs = 0; pongs < count;) {
      const std::string head = take(2);
      if (ec) return false;
      // The low seven bits are the length, unless they are 126 or 127: then it follows in 2 or 8
      // bytes, high byte first. Extension bytes 0x01 0x2c give 1 << 8 | 0x2c = 300.
      std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7f;
      if (length >= 126) {
        const std::string ext = take(length == 126 ? 2 : 8);
        length = 0;
        for (char c : ext) length = length << 8 | static_cast<unsigned char>(c);
      }
      const bool masked = static_cast<unsigned char>(head[1]) & 0x80;
      // Skips mask key and payload together: a masked frame of length 5 takes 9 bytes. Skipping
      // the exact size keeps the next read at a frame header.
      take((masked ? 4 : 0) + static_cast<std::size_t>(length));
      if (ec) return false;
      if ((static_cast<unsigned char>(head[0]) & 0x0f) == 0xa) ++pongs;
    }
    return true;
  }
  // Reads and discards until the client goes away or the socket fails. It does not answer the
  // upgrade, so call accept() first if the client should see one.
  void hold() override {
    char buf[4096];
    boost::system::error_code ec;
    while (!ec) socket_.read_some(asio::buffer(buf), ec);
  }

 private:
  bool write(bool text, const std::string& data) {
    accept();
    boost::system::error_code ec;
    // The text or binary mode sticks to the stream, so it is set for each message.
    ws_.text(text);
    ws_.write(asio::buffer(data), ec);
    return !ec;
  }

  tcp::socket& socket_;
  Next& next_;
  websocket::stream<Next&> ws_;
  RecordedRequest request_;
  http::request<http::string_body> raw_;
  bool accepted_ = false;
};

template <class Next>
void serve(tcp::socket& socket, Next& next, ConnectionLog& log, std::mutex& mu,
           std::vector<std::shared_ptr<WsPeer::FrameLog>>& peers, const WsScript& script) {
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  boost::system::error_code ec;
  http::read(next, buffer, req, ec);
  // A connection without a readable request leaves no trace in either log.
  if (ec) return;
  auto recorded = record_request(req);
  auto peer = std::make_shared<Peer<Next>>(socket, next, recorded, std::move(req));
  {
    std::lock_guard g(mu);
    // Added before the request is logged, so a test that has seen the request finds the frame log
    // in place.
    peers.push_back(peer->frame_log());
  }
  log.add(std::move(recorded));
  script(*peer);
}

}  // namespace

struct WsServer::Peers {
  std::mutex mu;
  std::vector<std::shared_ptr<WsPeer::FrameLog>> list;
};

WsServer::WsServer(WsScript script, const TlsFiles* tls) : peers_(std::make_shared<Peers>()), tls_(tls != nullptr) {
  Peers& peers = *peers_;
  listener_ = std::make_unique<Listener>(
      [this, script = std::move(script), &peers](tcp::socket& socket, asio::ssl::context* ctx) {
        // No TLS context means a plain connection: the socket serves as both transport and stream.
        if (!ctx) {
          serve(socket, socket, log_, peers.mu, peers.list, script);
          return;
        }
        asio::ssl::stream<tcp::socket&> tls_stream(socket, *ctx);
        boost::system::error_code ec;
        tls_stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec) return;
        serve(socket, tls_stream, log_, peers.mu, peers.list, script);
      },
      tls);
}

// The handler uses this object's logs, so the listener goes before them.
WsServer::~WsServer() { listener_.reset(); }

// The list lock is held only to copy the pointer; the frames have their own lock. An unknown index
// gives an empty list, just like a connection without frames.
std::vector<WsFrame> WsServer::received(std::size_t i) const {
  std::shared_ptr<WsPeer::FrameLog> log;
  {
    std::lock_guard g(peers_->mu);
    if (i >= peers_->list.size()) return {};
    log = peers_->list[i];
  }
  std::lock_guard g(log->mu);
  return log->frames;
}

std::uint16_t WsServer::port() const { return listener_->port(); }
std::string WsServer::url(const std::string& target) const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + target;
}

}  // namespace qb::netkit
