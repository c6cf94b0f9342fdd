#include "testing/session_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qb::testing {

SessionBus::SessionBus() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::string listen = "--address=unix:path=" + (dir_ / "bus").string();
  pid_ = fork();
  if (pid_ == 0) {
    // The daemon must not hold the test's output open: CTest waits for it to close.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 2);
    }
    ::dup2(fds[1], 1);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", listen.c_str(),
           (char*)nullptr);
    _exit(127);
  }
  ::close(fds[1]);
  // It prints its address once it listens.
  std::string line;
  char buf[256];
  ssize_t n = 0;
  while (pid_ > 0 && line.find('\n') == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0)
    line.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (line.find('\n') == std::string::npos) return;
  address_ = line.substr(0, line.find('\n'));
  env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
}

SessionBus::~SessionBus() {
  env_.reset();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace qb::testing
