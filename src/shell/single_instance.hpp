#pragma once
// One running Quibbet per user and per data folder: the first process listens on a Unix socket
// in the runtime folder and holds a lock file in the data folder, which names that socket; a
// later one, found by either, hands it its arguments and working directory and then exits. Two
// sessions (two runtime folders) on one data folder would otherwise each write their own
// library over the other's.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace qb::shell {

using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// How a start that finds the data folder held, but nobody answering for it yet, keeps trying: the
// holder takes the lock before it names its socket, so a start at the same moment looks for it a
// little longer before it refuses.
struct HandOverRetry {
  std::chrono::milliseconds limit{5000};  // the pauses between tries add up to this at most
  // How long a holder that took the connection may take to say it has the arguments; one that
  // is alive but stopped (SIGSTOP, a debugger) never does, and the start is refused.
  std::chrono::milliseconds answer{5000};
  // How long a start waits for a holder that is quitting (it said so, or closed the connection)
  // to let the data folder go; its quit flushes and stops its work first.
  std::chrono::milliseconds leaving{20000};
  // Waits between two tries; tests pass their own.
  std::function<void(std::chrono::milliseconds)> pause;
};

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the primary instance (returns it) or forwards `args`/`cwd` to the running one
  // (returns nullptr). `on_second` runs on the listener's thread. Fails, saying why, only when
  // another process holds the data folder and cannot be reached: this one must not start. A
  // socket or lock file that cannot be made (a read-only data folder) is logged, and this
  // process starts as the primary.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& socket_path,
                                                         const std::filesystem::path& data_dir,
                                                         const std::vector<std::string>& args, const std::string& cwd,
                                                         SecondInstanceHandler on_second, HandOverRetry retry = {});

  // This process is quitting: from now on a start is told to wait for the data folder instead of
  // being taken, so it starts once this one has gone. `told` runs on the listener's thread for
  // each start told so.
  void leaving(std::function<void()> told = {});

  // The lock file's name inside the data folder.
  static constexpr const char* kLockFile = "quibbet.lock";

  static std::filesystem::path default_socket_path();

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb::shell
