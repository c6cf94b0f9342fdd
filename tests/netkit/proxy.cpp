#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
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

}  // namespace

ConnectProxy::ConnectProxy()
    : listener_(std::make_unique<Listener>(
          [log = &log_](tcp::socket& s, asio::ssl::context*) {
            asio::streambuf head;
            boost::system::error_code ec;
            const std::size_t head_size = asio::read_until(s, head, "\r\n\r\n", ec);
            if (ec) return;
            const std::string raw_head(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + head_size);
            std::istream in(&head);
            RecordedRequest r;
            std::string line;
            std::getline(in, line);
            std::istringstream first(line);
            first >> r.method >> r.target;
            while (std::getline(in, line) && line != "\r") {
              auto colon = line.find(':');
              if (colon == std::string::npos) continue;
              std::string value = line.substr(colon + 1);
              while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
              if (!value.empty() && value.back() == '\r') value.pop_back();
              r.headers.emplace_back(line.substr(0, colon), value);
            }
            const std::string method = r.method, target = r.target;
            log->add(std::move(r));
            // Absolute form ("GET http://127.0.0.1:PORT/path"): forwarded in origin form, the
            // headers as sent. Tunnels and forwards only to this machine's loopback: a
            // test never reaches anything else.
            const bool forward = method != "CONNECT" && target.starts_with("http://");
            std::string authority = forward ? target.substr(7, target.find('/', 7) - 7) : target;
            std::string path =
                forward && target.find('/', 7) != std::string::npos ? target.substr(target.find('/', 7)) : "/";
            auto colon = authority.rfind(':');
            std::string host = colon == std::string::npos ? "" : authority.substr(0, colon);
            if ((method != "CONNECT" && !forward) || (host != "127.0.0.1" && host != "[::1]")) {
              asio::write(s, asio::buffer(std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")), ec);
              return;
            }
            if (host == "[::1]") host = "::1";
            tcp::socket upstream(s.get_executor());
            upstream.connect(tcp::endpoint(asio::ip::make_address(host),
                                           static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1)))),
                             ec);
            if (ec) {
              asio::write(s, asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")), ec);
              return;
            }
            if (forward) {
              const std::string headers = raw_head.substr(raw_head.find("\r\n") + 2);
              asio::write(upstream, asio::buffer(method + " " + path + " HTTP/1.1\r\n" + headers), ec);
            } else {
              asio::write(s, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
            }
            if (head.size() > 0) asio::write(upstream, head.data(), ec);
            relay(s, upstream);
          },
          nullptr)) {}

ConnectProxy::~ConnectProxy() = default;

std::uint16_t ConnectProxy::port() const { return listener_->port(); }

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

}  // namespace qb::netkit
