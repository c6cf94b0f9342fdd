#pragma once
// Runs a coroutine on the runtime and waits for its result (tests only). Heavy (Asio).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/asio.hpp"

namespace qb::netkit {

template <class T>
T block_on(rt::Runtime& runtime, boost::asio::awaitable<T> work) {
  return boost::asio::co_spawn(rt::io_context(runtime), std::move(work), boost::asio::use_future).get();
}

}  // namespace qb::netkit
