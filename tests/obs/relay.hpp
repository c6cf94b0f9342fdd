#pragma once
// A loopback TCP relay in front of an OBS (real or the stand-in), on a port of its own that the
// test closes and opens again: from the client's side, OBS's WebSocket server switched off (every
// connection cut, the port refusing) and on again, as a password change in OBS's dialog does.

#include <atomic>
#include <cstdint>
#include <mutex>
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
  // Listens on the same port again; false when the port could not be had back.
  bool open();

 private:
  void accept_loop(int listener);
  void pump(int client);
  std::uint16_t target_;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  int listener_ = -1;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
};

}  // namespace qb::obs::testing
