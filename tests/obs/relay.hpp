#pragma once
// A loopback TCP relay in front of an OBS (real or the stand-in), on a port of its own that the
// test closes and opens again: from the client's side, OBS's WebSocket server stopped (each
// client told "Server stopping." with close 1001, as obs-websocket does when its dialog restarts
// or switches off the server) or OBS gone (every connection cut, as by a kill), the port
// refusing, and on again.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb::obs::testing {

class Relay {
 public:
  explicit Relay(std::uint16_t target);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  // Cuts every connection and stops listening: a connect is refused until open().
  void close();
  // Stops listening, then closes every WebSocket connection as obs-websocket's server stop does:
  // after the frame OBS is sending, a close 1001 "Server stopping.", and the connection cut.
  void stop_server();
  // Listens on the same port again; false when the port could not be had back.
  bool open();

 private:
  struct Link;
  void accept_loop(int listener);
  void pump(const std::shared_ptr<Link>& link);
  std::uint16_t target_;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  int listener_ = -1;
  std::vector<std::shared_ptr<Link>> links_;
  std::vector<std::thread> threads_;
};

}  // namespace qb::obs::testing
