#pragma once
// Internal: a blocking accept loop on 127.0.0.1 with one thread per connection.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "netkit/netkit.hpp"

namespace qb::netkit {

class Listener {
 public:
  // The handler borrows the socket: it is closed only after the listener forgot it.
  using Handler = std::function<void(boost::asio::ip::tcp::socket&, boost::asio::ssl::context*)>;
  Listener(Handler handler, const TlsFiles* tls);
  ~Listener();
  std::uint16_t port() const { return port_; }

 private:
  void run();
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::unique_ptr<boost::asio::ssl::context> tls_;
  Handler handler_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::set<int> open_fds_;
  std::vector<std::thread> connections_;
  std::thread accept_thread_;
};

bool iequals_ascii(const std::string& a, const std::string& b);

}  // namespace qb::netkit
