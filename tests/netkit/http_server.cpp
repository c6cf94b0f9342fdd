/*
 * Serves scripted HTTP/1.1 answers on loopback, over plain TCP or TLS. The listener runs each
 * connection on its own thread, where a loop reads a request, logs it and hands the script an
 * exchange to answer through. The exchange's two flags steer that loop: one says the script
 * answered, the other that the connection must end. All connections call the same script object,
 * so state it captures needs its own locking.
 */
#include <sys/socket.h>

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <sstream>

#include "netkit/listener.hpp"
#include "netkit/netkit.hpp"

namespace qb::netkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Next carries the HTTP bytes and is either the socket itself or the TLS stream over it; socket_
// is the raw TCP socket in both cases.
template <class Next>
class Exchange final : public HttpExchange {
 public:
  Exchange(tcp::socket& socket, Next& next, RecordedRequest request)
      : socket_(socket), next_(next), request_(std::move(request)) {}

  const RecordedRequest& request() const override { return request_; }
  bool answered() const { return answered_; }
  bool ended() const { return ended_; }

  void respond(unsigned status, const std::string& body, const std::vector<Header>& headers) override {
    std::string head = status_head(status, headers);
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // Set before writing, so an answer the client did not wait for still counts and serve adds no
    // 500.
    answered_ = true;
    if (!write(head) || !write(body)) ended_ = true;
  }

  std::uint64_t respond_chunked(unsigned status, std::uint64_t total, std::size_t chunk,
                                const std::vector<Header>& headers) override {
    answered_ = true;
    ended_ = true;  // the connection ends with the body: the client may stop reading at any point
    std::string head = status_head(status, headers) + "Transfer-Encoding: chunked\r\n\r\n";
    if (!write(head)) return 0;
    std::string data(chunk, 'x');
    std::uint64_t sent = 0;
    // With total 150000 and chunk 65536 the size lines read 10000, 10000 and 49f0 (18928 bytes).
    // chunk must be above zero, since sent grows by n alone.
    while (sent < total) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, total - sent));
      std::ostringstream size;
      size << std::hex << n << "\r\n";
      if (!write(size.str()) || !write(std::string_view(data).substr(0, n)) || !write("\r\n")) return sent;
      sent += n;
    }
    write("0\r\n\r\n");
    return sent;
  }

  std::uint64_t respond_sized(unsigned status, std::uint64_t declared, std::uint64_t sent_max,
                              const std::vector<Header>& headers) override {
    answered_ = true;
    // The body may be shorter or longer than Content-Length says, so no further request could be
    // framed after it.
    ended_ = true;
    std::string head = status_head(status, headers) + "Content-Length: " + std::to_string(declared) + "\r\n\r\n";
    if (!write(head)) return 0;
    std::string data(64 * 1024, 'x');
    std::uint64_t sent = 0;
    while (sent < sent_max) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), sent_max - sent));
      if (!write(std::string_view(data).substr(0, n))) return sent;
      sent += n;
    }
    return sent;
  }

  void redirect(unsigned status, const std::string& location) override {
    respond(status, "", {{"Location", location}});
  }

  // Acts on the raw socket, so a TLS client sees the connection end without a close_notify.
  void drop() override {
    answered_ = ended_ = true;
    boost::system::error_code ec;
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
    socket_.close(ec);
  }

  // Discards raw bytes, still encrypted under TLS, until a read fails: the client left or the
  // listener's destructor shut the socket down.
  void hold() override {
    answered_ = ended_ = true;
    char buf[4096];
    boost::system::error_code ec;
    while (!ec) socket_.read_some(asio::buffer(buf), ec);
  }

 private:
  static std::string status_head(unsigned status, const std::vector<Header>& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
    for (const auto& [n, v] : headers) head += n + ": " + v + "\r\n";
    return head;
  }
  bool write(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(next_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  tcp::socket& socket_;
  Next& next_;
  RecordedRequest request_;
  bool answered_ = false;
  bool ended_ = false;
};

template <class Next>
void serve(tcp::socket& socket, Next& next, ConnectionLog& log, const HttpScript& script) {
  // Kept across requests because one read may already take in the start of the next.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    boost::system::error_code ec;
    http::read(next, buffer, req, ec);
    if (ec) return;
    RecordedRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = req.body();
    // Logged before the script runs, so a waiting test wakes even if the script holds the
    // connection.
    log.add(r);
    Exchange<Next> ex(socket, next, std::move(r));
    script(ex);
    if (!ex.answered()) ex.respond(500, "the test script gave no answer", {});
    if (ex.ended() || !req.keep_alive()) return;
  }
}

}  // namespace

HttpServer::HttpServer(HttpScript script, const TlsFiles* tls) : tls_(tls != nullptr) {
  listener_ = std::make_unique<Listener>(
      [this, script = std::move(script)](tcp::socket& socket, asio::ssl::context* ctx) {
        if (!ctx) {
          serve(socket, socket, log_, script);
          return;
        }
        asio::ssl::stream<tcp::socket&> tls_stream(socket, *ctx);
        boost::system::error_code ec;
        tls_stream.handshake(asio::ssl::stream_base::server, ec);
        // A failed handshake leaves no trace in the log, which holds requests rather than
        // connections.
        if (ec) return;
        serve(socket, tls_stream, log_, script);
      },
      tls);
}

// Joins the connection threads while log_, which they write to, still exists.
HttpServer::~HttpServer() { listener_.reset(); }

std::uint16_t HttpServer::port() const { return listener_->port(); }
std::string HttpServer::url(const std::string& target) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + target;
}

}  // namespace qb::netkit
