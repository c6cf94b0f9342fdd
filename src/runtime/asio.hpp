#pragma once
// Access to the runtime's io_context for network code. Heavy: include only in .cpp files.

#include <boost/asio/io_context.hpp>

#include "runtime/runtime.hpp"

namespace qb::rt {

boost::asio::io_context& io_context(Runtime& rt);
// The local server's own loop, run by one thread: its reads, writes and wake-ups never change
// thread, so they need no strand hand-overs and wake no other core. Nothing on it may block.
boost::asio::io_context& network_context(Runtime& rt);

}  // namespace qb::rt
