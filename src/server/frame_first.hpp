#pragma once
// The order of a play answered on the network thread: its overlay frame, then its HTTP answer.
//
// A page learns of a play no later than the caller does: a page's socket with nothing else to do
// writes the frame from inside the play, through its broadcast waker, and a busy one is woken on
// its one-thread loop instead, where the answer then waits a single turn behind the socket.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "overlay/protocol.hpp"
#include "runtime/channels.hpp"

namespace qb::server {

class SocketSession;
class PlayKeys;

class FrameFirst {
 public:
  using OverlayReceiver = rt::BroadcastReceiver<OverlayMessage>;
  // The broadcast waker of one page's socket (`socket`, its client id), which `wake` wakes;
  // `lagged` takes what the socket found instead of a message when it was behind.
  rt::Waker socket_waker(std::weak_ptr<SocketSession> session, std::string socket, OverlayReceiver& rx, PlayKeys& keys,
                         rt::Waker wake, std::function<void(const rt::BroadcastRecv<OverlayMessage>&)> lagged);
  // Taken before a play on the network thread, and given back after it, before its answer.
  std::uint64_t before_play() const { return left_for_loop_.load(std::memory_order_relaxed); }
  boost::asio::awaitable<void> before_answer(std::uint64_t mark) const;

 private:
  std::atomic<std::uint64_t> left_for_loop_{0};  // frames left to a socket's loop, counted on its thread
};

}  // namespace qb::server
