// The new build of an update restart, as a stand-in: prints the arguments it was started with,
// the descriptors it inherited beyond the standard three, and whether it could bind the old
// process's server port (PROBE_PORT) the way the server binds it.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string out = "args:";
  for (int i = 0; i < argc; ++i) out += std::string(" ") + argv[i];
  out += "\nfds:";
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) {
      int fd = std::atoi(e->d_name);
      if (e->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(d)) continue;
      char target[512] = {};
      ::readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
      out += std::string(" ") + e->d_name + "=" + target;
    }
    ::closedir(d);
  }
  const char* port = std::getenv("PROBE_PORT");
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port ? std::atoi(port) : 0));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bound = port && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0;
  out += std::string("\nbind: ") + (bound ? "ok" : std::strerror(errno)) + "\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}
