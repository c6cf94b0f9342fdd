#include "runtime/sockets.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qb::rt {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

template <class Socket>
void open_with_flag(Socket& s, const tcp& protocol, boost::system::error_code& ec) {
  int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    ec.assign(errno, asio::error::get_system_category());
    return;
  }
  s.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

}  // namespace

void open_cloexec(tcp::socket& socket, const tcp& protocol, boost::system::error_code& ec) {
  open_with_flag(socket, protocol, ec);
}

void open_cloexec(tcp::acceptor& acceptor, const tcp& protocol, boost::system::error_code& ec) {
  open_with_flag(acceptor, protocol, ec);
}

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_cloexec(tcp::acceptor& acceptor) {
  // Asio's own accept, then the flag at once: an accept4 of our own would need Asio's reactor
  // lock to never miss a connection arriving between the attempt and the wait.
  auto [ec, socket] = co_await acceptor.async_accept(acceptor.get_executor(), asio::as_tuple(asio::use_awaitable));
  if (!ec && ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC) != 0) {
    ec.assign(errno, asio::error::get_system_category());
    boost::system::error_code ignored;
    socket.close(ignored);
  }
  co_return std::tuple{ec, std::move(socket)};
}

}  // namespace qb::rt
