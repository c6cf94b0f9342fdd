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
#include <thread>

#include "testing/eventually.hpp"
#include "testing/time_scale.hpp"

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

void stop_server(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

Xvfb::Xvfb() {
  if (!have_program("Xvfb")) return;
  // The server picks a free display itself and writes its number to this pipe once it listens.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The server must not hold the test's output open: CTest waits for it to close.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    if (fds[1] == 3) ::fcntl(3, F_SETFD, 0);
    else ::dup2(fds[1], 3);  // the copy stays open across exec
    // -noreset: by default the server resets when its last client leaves, and refuses the
    // clients that connect meanwhile.
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "1600x1000x24",
           (char*)nullptr);
    _exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char buf[16];
  ssize_t n = 0;
  while (pid_ > 0 && number.find('\n') == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0)
    number.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) return;  // it ended first
  number.erase(number.find('\n'));
  display_ = ":" + number;
  // Ready once its socket accepts connections.
  ok_ = eventually([&] { return accepts("/tmp/.X11-unix/X" + number); }, std::chrono::seconds(10),
                   std::chrono::milliseconds(10));
  if (ok_) env_.emplace("DISPLAY", display_);
}

Xvfb::~Xvfb() {
  env_.reset();
  if (pid_ > 0) stop_server(pid_);
}

}  // namespace qb::testing
