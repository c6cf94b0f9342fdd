/*
 * Decides over a Unix socket whether this process is the first one or a later one. acquire tries
 * to connect; success means another process is listening, so it sends its folder and arguments and
 * returns null. Otherwise it binds the path itself and starts a thread running serve, which reads
 * one message per connection, decodes it and calls the handler. encode and decode share one
 * NUL-separated format and must change together. Destroying the object stops the thread and
 * removes the socket file.
 */
#include "lib/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "log/log.hpp"
#include "paths/paths.hpp"
#include "runtime/runtime.hpp"

namespace qb::app {
namespace fs = std::filesystem;

namespace {

// Refuses absurd messages from whatever else might connect to the socket.
constexpr std::size_t kMaxMessage = 64 * 1024;

Result<sockaddr_un> address(const fs::path& p) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path must be shorter than the array: one zero byte from the initialiser has to remain as
  // the terminator, which memcpy does not copy.
  if (p.native().size() >= sizeof a.sun_path) return fail("socket path too long: " + p.string());
  std::memcpy(a.sun_path, p.c_str(), p.native().size());
  return a;
}

// cwd, then each argument, each ending in a NUL byte.
std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
  std::string m = cwd;
  m += '\0';
  for (const auto& a : args) {
    m += a;
    m += '\0';
  }
  return m;
}

// With cwd /w and one argument qb the message has 6 bytes: the first part ends at index 2, the
// second at 5, and start 6 ends the loop, so the last NUL adds no empty argument.
void decode(const std::string& m, std::vector<std::string>& args, std::string& cwd) {
  std::size_t start = 0;
  bool first = true;
  while (start < m.size()) {
    std::size_t end = m.find('\0', start);
    if (end == std::string::npos) end = m.size();
    std::string part = m.substr(start, end - start);
    if (first)
      cwd = std::move(part);
    else
      args.push_back(std::move(part));
    first = false;
    start = end + 1;
  }
}

}  // namespace

struct SingleInstance::Impl {
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  fs::path path;
  std::thread thread;
  SecondInstanceHandler on_second;

  void serve() {
    rt::set_thread_name("quibbet-single");
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop pipe is looked at first, so shutdown wins over a waiting connection.
      if (fds[1].revents) return;
      int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Only this user may hand us arguments.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(c);
        continue;
      }
      std::string msg;
      char buf[4096];
      for (;;) {
        pollfd p{c, POLLIN, 0};
        // Each wait lasts at most two seconds, so a peer that falls silent does not hold the
        // thread; what it sent so far is still decoded.
        if (::poll(&p, 1, 2000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        msg.append(buf, static_cast<std::size_t>(n));
        if (msg.size() > kMaxMessage) break;
      }
      ::close(c);
      // An oversized message is dropped whole, not cut: 65536 bytes pass, 65537 do not.
      if (msg.size() > kMaxMessage) continue;
      std::vector<std::string> args;
      std::string cwd;
      decode(msg, args, cwd);
      if (on_second) on_second(std::move(args), std::move(cwd));
    }
  }

  // Order matters: the byte in the pipe wakes poll, join waits for serve to return, and only then
  // are the descriptors it polls closed. If pipe2 failed there is no thread, and only the socket
  // is cleaned up.
  ~Impl() {
    if (thread.joinable()) {
      char x = 1;
      [[maybe_unused]] auto n = ::write(stop_pipe[1], &x, 1);
      thread.join();
    }
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(path.c_str());
    }
    for (int fd : stop_pipe)
      if (fd >= 0) ::close(fd);
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

fs::path SingleInstance::default_socket_path() { return paths::runtime_dir() / (std::string(paths::kAppId) + ".sock"); }

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const fs::path& socket_path,
                                                                const std::vector<std::string>& args,
                                                                const std::string& cwd, SecondInstanceHandler on_second) {
  auto addr = address(socket_path);
  if (!addr) return fail(addr.error());
  std::error_code ec;
  fs::create_directories(socket_path.parent_path(), ec);

  for (int attempt = 0; attempt < 3; ++attempt) {
    // A running instance answers on the socket: hand it our arguments.
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0) return fail(os_error(errno).context("creating the instance socket"));
    if (::connect(c, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) {
      std::string m = encode(args, cwd);
      const char* p = m.data();
      std::size_t left = m.size();
      while (left) {
        ssize_t n = ::write(c, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
      }
      ::close(c);
      return std::unique_ptr<SingleInstance>();
    }
    // Saved at once, since close may overwrite errno.
    int connect_err = errno;
    ::close(c);
    // Nobody listens: a socket file left by a crashed run is removed first.
    if (connect_err == ECONNREFUSED) ::unlink(socket_path.c_str());

    int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l < 0) return fail(os_error(errno).context("creating the instance socket"));
    // The mask makes bind create the socket file for this user alone; it applies to the whole
    // process, so it is restored straight after.
    mode_t old = ::umask(0077);
    int b = ::bind(l, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr);
    int bind_err = errno;
    ::umask(old);
    if (b == 0 && ::listen(l, 8) == 0) {
      auto impl = std::make_unique<Impl>();
      impl->listen_fd = l;
      impl->path = socket_path;
      impl->on_second = std::move(on_second);
      if (::pipe2(impl->stop_pipe, O_CLOEXEC) != 0) return fail(os_error(errno).context("creating a pipe"));
      // The raw pointer stays valid: moving the unique_ptr leaves Impl where it is, and its
      // destructor joins the thread.
      impl->thread = std::thread([p = impl.get()] { p->serve(); });
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    ::close(l);
    // Another process won the race to bind: loop and connect to it.
    if (bind_err != EADDRINUSE) return fail(os_error(bind_err).context("binding " + socket_path.string()));
  }
  return fail("could not reach or become the running instance at " + socket_path.string());
}

}  // namespace qb::app
