/*
 * Starts helper programs with a merged environment and chosen standard streams, and ends them
 * again. `spawn` registers each child with the watchdog, and `stop_pid` removes it before
 * signalling and reaping it.
 */
#include "testing/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/watchdog.hpp"

namespace qb::testing {

bool on_path(const std::string& tool) {
  std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Everything the child needs is prepared before fork: the test process has other threads.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd, int err_fd,
            int in_fd) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Names are compared up to the "=", so PATH=/x replaces the inherited PATH but not PATHEXT.
    for (auto& x : env) replaced = replaced || x.substr(0, x.find('=')) == key;
    if (!replaced) env_strings.push_back(entry);
  }
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  std::vector<char*> envp, args;
  for (auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  // A failed fork returns -1 to the caller, which `stop_pid` ignores.
  if (pid != 0) {
    if (pid > 0) watch_peer(pid);
    return pid;
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);  // no daemon outlives a crashed test
  int null = ::open("/dev/null", O_RDWR);
  // `dup2` copies lose the close-on-exec flag, so even such descriptors reach the program as its
  // standard streams.
  dup2(in_fd >= 0 ? in_fd : null, 0);
  dup2(out_fd >= 0 ? out_fd : null, 1);
  dup2(err_fd >= 0 ? err_fd : null, 2);
  execvpe(args[0], args.data(), envp.data());
  // Reached only if the exec failed; `_exit` skips the exit handlers copied from the test process.
  _exit(127);
}

void stop_pid(pid_t pid) {
  if (pid <= 0) return;
  unwatch_peer(pid);
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace qb::testing
