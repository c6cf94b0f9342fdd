/*
 * Acts as an HTTP proxy on loopback, with one thread per client connection. A connection has one
 * request head parsed and logged and its target resolved, then gets a 403, a 502 or an upstream
 * connection. From there bytes are copied raw both ways until one side ends, so anything the
 * client sends later goes to the same upstream unparsed and unlogged.
 */
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <istream>
#include <sstream>

#include "netkit/listener.hpp"
#include "netkit/netkit.hpp"

namespace qb::netkit {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Copies bytes both ways until either side ends.
void relay(tcp::socket& a, tcp::socket& b) {
  char buf[16 * 1024];
  pollfd fds[2] = {{a.native_handle(), POLLIN, 0}, {b.native_handle(), POLLIN, 0}};
  for (;;) {
    // Waits without a timeout: an end on either side, or the listener shutting down the client's
    // socket, wakes it.
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      tcp::socket& from = i == 0 ? a : b;
      tcp::socket& to = i == 0 ? b : a;
      boost::system::error_code ec;
      std::size_t n = from.read_some(asio::buffer(buf), ec);
      if (ec || n == 0) return;
      asio::write(to, asio::buffer(buf, n), ec);
      if (ec) return;
    }
  }
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

ConnectProxy::ConnectProxy()
    : listener_(std::make_unique<Listener>(
          [log = &log_](tcp::socket& s, asio::ssl::context*) {
            asio::streambuf head;
            boost::system::error_code ec;
            // May read past the blank line; the surplus stays in head until an upstream is
            // connected.
            asio::read_until(s, head, "\r\n\r\n", ec);
            if (ec) return;
            std::istream in(&head);
            RecordedRequest r;
            std::string line;
            std::getline(in, line);
            std::istringstream first(line);
            first >> r.method >> r.target;
            // getline drops the \n and leaves the \r, so the blank line that ends the head reads
            // as a lone \r.
            while (std::getline(in, line) && line != "\r") {
              auto colon = line.find(':');
              if (colon == std::string::npos) continue;
              std::string value = line.substr(colon + 1);
              while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
              if (!value.empty() && value.back() == '\r') value.pop_back();
              r.headers.emplace_back(line.substr(0, colon), value);
            }
            const std::string method = r.method, target = r.target;
            std::vector<Header> headers = r.headers;
            log->add(std::move(r));
            // Absolute form ("GET http://host:PORT/path"): forwarded in origin form to the host of
            // the request line, whose Host header replaces the client's, as real proxies do. Tunnels
            // and forwards only to this machine's loopback (a name must resolve to nothing else):
            // a test never reaches anything else.
            const bool forward = method != "CONNECT" && target.starts_with("http://");
            // 7 is the length of the scheme prefix. For host localhost:8080 and path /x, path_at
            // is 21; with no slash, substr stops at the end and path becomes "/".
            const std::size_t path_at = forward ? target.find('/', 7) : std::string::npos;
            const std::string authority = forward ? target.substr(7, path_at - 7) : target;
            const std::string path = path_at != std::string::npos ? target.substr(path_at) : "/";
            std::string host = authority, port = forward ? "80" : "";
            // A ] after the last colon means that colon is part of an IPv6 address: [::1]:443
            // splits into [::1] and 443, while [::1] alone keeps the default port, which is empty
            // for CONNECT.
            if (auto colon = authority.rfind(':');
                colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
              host = authority.substr(0, colon);
              port = authority.substr(colon + 1);
            }
            if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
            std::vector<tcp::endpoint> loopback;
            bool elsewhere = false;
            tcp::resolver resolver(s.get_executor());
            if (!port.empty() && (method == "CONNECT" || forward))
              for (const auto& e : resolver.resolve(host, port, ec)) {
                if (e.endpoint().address().is_loopback()) loopback.push_back(e.endpoint());
                else elsewhere = true;
              }
            // loopback is also empty when the request is of neither kind, has no port or does not
            // resolve, so those get the 403 too.
            if (loopback.empty() || elsewhere) {
              asio::write(s, asio::buffer(std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")), ec);
              return;
            }
            tcp::socket upstream(s.get_executor());
            // Tries the addresses in turn, so localhost reaches a server bound to just one of ::1
            // and 127.0.0.1.
            asio::connect(upstream, loopback, ec);
            if (ec) {
              asio::write(s, asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")), ec);
              return;
            }
            if (forward) {
              std::string out = method + " " + path + " HTTP/1.1\r\nHost: " + authority + "\r\n";
              for (const auto& [name, value] : headers)
                if (!iequals(name, "host")) out += name + ": " + value + "\r\n";
              asio::write(upstream, asio::buffer(out + "\r\n"), ec);
            } else {
              asio::write(s, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
            }
            // Body or tunnel bytes that arrived with the head must go out before anything relay
            // reads.
            if (head.size() > 0) asio::write(upstream, head.data(), ec);
            relay(s, upstream);
          },
          nullptr)) {}

// Defined here, where Listener is a complete type, as unique_ptr needs that to delete it.
ConnectProxy::~ConnectProxy() = default;

std::uint16_t ConnectProxy::port() const { return listener_->port(); }

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

}  // namespace qb::netkit
