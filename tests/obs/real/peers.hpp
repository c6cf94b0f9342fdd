#pragma once
// The real peers of the OBS suite: OBS Studio as Debian ships it, under an X server of the
// test's own, with settings the test writes, and nginx with its RTMP module as the stream's
// destination. Each runs in folders and on loopback ports of its own and is stopped by its PID.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "obs/watcher.hpp"
#include "testing/temp.hpp"

namespace qb::obs::testing {

// Waits for `pred`, polling; bounded only against a hang (OBS is slow on a loaded machine).
bool settles(const std::function<bool()>& pred);

// nginx receiving RTMP on a loopback port; nothing else of nginx is configured.
class RtmpServer {
 public:
  RtmpServer();
  ~RtmpServer();
  RtmpServer(const RtmpServer&) = delete;
  RtmpServer& operator=(const RtmpServer&) = delete;
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  qb::testing::TempDir dir_{"qb-rtmp"};
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

struct ObsSetup {
  // The [OBSWebSocket] section of global.ini, as OBS 28 and 29 keep it.
  std::uint16_t ws_port = 0;
  bool server_enabled = true;
  std::optional<std::string> password;  // none: no authentication
  // Only the port is written: OBS completes the section as on its first start (server off, a new
  // random password).
  bool fresh = false;
  std::uint16_t rtmp_port = 0;  // the stream's destination, rtmp://127.0.0.1:{}/live
};

// One OBS Studio. Its settings live in `config_home` (its XDG_CONFIG_HOME; the application
// under test reads OBS's files from there too), written so that no first-run dialog appears:
// a profile with a small canvas and a custom RTMP server, a scene collection with the scenes
// "Main" and "BRB", an image source "Logo" with a colour filter "Tint" and a colour source
// "Backdrop". Nothing of it reaches past loopback: its web requests go to a closed proxy port.
class RealObs {
 public:
  RealObs(std::filesystem::path config_home, std::string display);
  ~RealObs();
  RealObs(const RealObs&) = delete;
  RealObs& operator=(const RealObs&) = delete;

  void write_settings(const ObsSetup& setup);
  // Ticks "Enable WebSocket server" as the streamer would (OBS not running): the section OBS
  // wrote stays as it is, its password included.
  void enable_server();
  // Starts OBS and waits until it has loaded its scenes and, with the server on, its WebSocket
  // port accepts; false when it ended first (its log says why).
  bool start();
  // SIGTERM to OBS by its PID, and the wait for its exit.
  void stop();
  // SIGKILL to OBS by its PID (a crash, or the streamer ending it from a task manager).
  void kill();
  // SIGSTOP and SIGCONT by its PID: OBS hung, its sockets open, and recovering.
  void freeze();
  void thaw();
  // The password as OBS's WebSocket dialog saves it in global.ini (OBS not running).
  void set_password(const std::string& password);
  pid_t pid() const { return pid_; }
  std::filesystem::path global_ini() const;
  // OBS's own log of this run, for a failure message.
  std::string log() const;

 private:
  std::filesystem::path config_home_;
  std::string display_;
  ObsSetup setup_;
  pid_t pid_ = -1;
};

// The tip session as a watcher sees it, online: the on and off notices it was sent, in order,
// and the streams counted as ended.
class StreamNotices {
 public:
  StreamHooks hooks() {
    StreamHooks h;
    h.live_online = [] { return true; };
    h.start_on_stream = [this](bool on, std::function<void(Status)> done) {
      {
        std::lock_guard g(mu_);
        notices_.push_back(on);
      }
      done(Status{});
    };
    h.count_stream_end = [this] { ++ended; };
    return h;
  }
  std::vector<bool> seen() {
    std::lock_guard g(mu_);
    return notices_;
  }
  std::atomic<int> ended{0};

 private:
  std::mutex mu_;
  std::vector<bool> notices_;
};

}  // namespace qb::obs::testing
