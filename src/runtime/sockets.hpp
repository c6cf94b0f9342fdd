#pragma once
// TCP sockets that are close-on-exec from the moment they exist. Asio opens and accepts without
// the flag, so WebKit's helper processes and every program the app starts would inherit them:
// a listening port held by a helper cannot be bound again. Heavy: include only in .cpp files.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tuple>

namespace qb::rt {

// Opens `socket` (a socket or an acceptor) for `protocol`.
void open_cloexec(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp& protocol,
                  boost::system::error_code& ec);
void open_cloexec(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp& protocol,
                  boost::system::error_code& ec);

// The next connection of `acceptor`, on the acceptor's executor, marked close-on-exec at once;
// the errors are accept's.
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> accept_cloexec(
    boost::asio::ip::tcp::acceptor& acceptor);

// Connects `stream` (a socket, or a Beast stream with its time limit) to the first of
// `endpoints` that answers, each attempt on a fresh socket.
template <class Stream, class Endpoints>
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::endpoint>> connect_cloexec(
    Stream& stream, const Endpoints& endpoints) {
  auto& socket = [&]() -> boost::asio::ip::tcp::socket& {
    if constexpr (requires { stream.socket(); }) return stream.socket();
    else return stream;
  }();
  boost::system::error_code ec = boost::asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    boost::asio::ip::tcp::endpoint endpoint = entry;
    boost::system::error_code ignored;
    socket.close(ignored);
    open_cloexec(socket, endpoint.protocol(), ec);
    if (ec) continue;
    std::tie(ec) = co_await stream.async_connect(endpoint, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!ec) co_return std::tuple{ec, endpoint};
  }
  co_return std::tuple{ec, boost::asio::ip::tcp::endpoint{}};
}

}  // namespace qb::rt
