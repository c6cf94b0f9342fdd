#include "testing/xvfb.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace qb::testing {

bool have_program(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

namespace {
bool accepts(const std::string& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, socket_path.c_str(), sizeof a.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

Xvfb::Xvfb() {
  if (!have_program("Xvfb")) return;
  int n = 100 + static_cast<int>(getpid() % 400);
  for (;; ++n) {
    if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
        std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      continue;
    break;
  }
  display_ = ":" + std::to_string(n);
  pid_ = fork();
  if (pid_ == 0) {
    // The server must not hold the test's output open: CTest waits for it to close.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    execlp("Xvfb", "Xvfb", display_.c_str(), "-nolisten", "tcp", "-screen", "0", "1600x1000x24", (char*)nullptr);
    _exit(127);
  }
  std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
  // The server is ready once its socket accepts connections (well under a second).
  for (int i = 0; i < 400 && !ok_; ++i) {
    if (accepts(sock)) ok_ = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (ok_) env_.emplace("DISPLAY", display_);
}

Xvfb::~Xvfb() {
  env_.reset();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace qb::testing
