#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "files/files.hpp"
#include "log/log.hpp"
#include "paths/paths.hpp"
#include "runtime/runtime.hpp"
#include "store/data/files.hpp"

namespace qb::shell {
namespace fs = std::filesystem;

namespace {

// Refuses absurd messages from whatever else might connect to the socket.
constexpr std::size_t kMaxMessage = 64 * 1024;

Result<sockaddr_un> address(const fs::path& p) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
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

void decode(const std::string& m, std::vector<std::string>& args, std::string& cwd) {
  std::size_t start = 0;
  bool first = true;
  while (start < m.size()) {
    std::size_t end = m.find('\0', start);
    if (end == std::string::npos) end = m.size();
    std::string part = m.substr(start, end - start);
    if (first) cwd = std::move(part);
    else args.push_back(std::move(part));
    first = false;
    start = end + 1;
  }
}

// The holder's answer once it has read a hand-over: the start may end then.
constexpr char kTaken = '+';
// A quitting holder's answer: the start waits for the data folder and runs.
constexpr char kLeaving = '-';

// `Leaving`: the holder said it quits, or closed the connection unanswered (it stops listening
// as it quits, and a process that ends resets what it had not taken yet).
enum class HandOver { Taken, NoListener, Silent, Leaving };

bool reset_by_peer(int err) { return err == EPIPE || err == ECONNRESET; }

// Hands `args` and `cwd` to the instance listening at `addr` and waits up to `answer` for it to
// say it has them. A connection alone proves nothing: a stopped holder's socket still takes it
// into its backlog.
HandOver hand_over(const sockaddr_un& addr, const std::vector<std::string>& args, const std::string& cwd,
                   std::chrono::milliseconds answer, int* connect_err = nullptr) {
  files::Fd c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!c) {
    if (connect_err) *connect_err = errno;
    return HandOver::NoListener;
  }
  if (::connect(c.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (connect_err) *connect_err = errno;
    return HandOver::NoListener;
  }
  std::string m = encode(args, cwd);
  const char* p = m.data();
  std::size_t left = m.size();
  while (left) {
    ssize_t n = ::send(c.get(), p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && reset_by_peer(errno)) return HandOver::Leaving;
    if (n <= 0) return HandOver::Silent;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The end of the message, so the holder need not wait for more.
  ::shutdown(c.get(), SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + answer;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    pollfd pf{c.get(), POLLIN, 0};
    const int r = ::poll(&pf, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return HandOver::Silent;
    char got = 0;
    const ssize_t n = ::recv(c.get(), &got, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1) return got == kTaken ? HandOver::Taken : got == kLeaving ? HandOver::Leaving : HandOver::Silent;
    return n == 0 || reset_by_peer(errno) ? HandOver::Leaving : HandOver::Silent;
  }
}

// The data folder's lock file: locked by us, held by another process (`busy`, the file open to
// read its socket), or not to be had (no file), which is logged and then ignored: a folder that
// cannot take the file cannot take saves either.
struct DataLock {
  files::Fd fd;
  bool busy = false;
};

DataLock lock_data_folder(const fs::path& data_dir) {
  DataLock lock;
  const fs::path path = data_dir / SingleInstance::kLockFile;
  if (auto d = qb::store::create_private_dirs(data_dir); !d)
    log::warn("", "app_lib: single instance: {}", d.error().display());
  files::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  const int create_err = errno;
  // A read-only folder may still hold the file from an earlier run: it locks as well read-only.
  if (!fd && (errno == EROFS || errno == EACCES)) fd = files::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    log::warn("", "app_lib: single instance: opening {}: {}", path.string(), os_error(create_err).display());
    return lock;
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      lock.busy = true;
      lock.fd = std::move(fd);
    } else {
      log::warn("", "app_lib: single instance: locking {}: {}", path.string(), os_error(errno).display());
    }
    return lock;
  }
  lock.fd = std::move(fd);
  return lock;
}

// The socket path the holder of the lock file wrote into it; empty while it has written none.
fs::path holder_socket(int fd) {
  std::string text(4096, '\0');
  ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// Tells a later process on this data folder where to hand over.
void name_socket(int fd, const fs::path& socket_path) {
  const std::string& p = socket_path.native();
  if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, p.data(), p.size(), 0) == static_cast<ssize_t>(p.size())) return;
  // A lock file opened read-only (in a read-only folder) cannot name it: a start from another
  // session is then refused rather than handed over.
  if (errno != EBADF && errno != EINVAL)
    log::warn("", "app_lib: single instance: recording the socket: {}", os_error(errno).display());
}

enum class Holder { HandedOver, Gone, Unreachable, Silent };

// Pauses between the tries of a start that waits, growing to a tenth of a second.
struct Backoff {
  std::chrono::milliseconds waited{0}, step{5};
  void pause(const HandOverRetry& retry, std::chrono::milliseconds limit) {
    step = std::min(step, limit - waited);
    if (retry.pause) retry.pause(step);
    else std::this_thread::sleep_for(step);
    waited += step;
    step = std::min(step * 2, std::chrono::milliseconds(100));
  }
};

// The data folder is held: hand over to its holder once it answers (on the socket it names in the
// lock file, or on this session's socket, which it binds before naming it), or take the lock once
// it has gone; a holder silent for the whole retry is unreachable. A holder that is quitting
// (`leaving` on entry: the first try met one) is waited for, for longer.
Holder reach_holder(DataLock& lock, const Result<sockaddr_un>& session, const std::vector<std::string>& args,
                    const std::string& cwd, const HandOverRetry& retry, bool leaving) {
  Backoff backoff;
  // A holder that answers decides the start; one that quits leaves it to the lock.
  const auto answered = [&](HandOver to) {
    if (to == HandOver::Leaving) leaving = true;
    return to == HandOver::Taken || to == HandOver::Silent;
  };
  for (;;) {
    const fs::path other = holder_socket(lock.fd.get());
    if (auto at = address(other); !other.empty() && at) {
      auto to = hand_over(*at, args, cwd, retry.answer);
      if (answered(to)) return to == HandOver::Taken ? Holder::HandedOver : Holder::Silent;
    }
    if (session) {
      auto to = hand_over(*session, args, cwd, retry.answer);
      if (answered(to)) return to == HandOver::Taken ? Holder::HandedOver : Holder::Silent;
    }
    if (::flock(lock.fd.get(), LOCK_EX | LOCK_NB) == 0) {
      lock.busy = false;
      return Holder::Gone;
    }
    const auto limit = leaving ? std::max(retry.leaving, retry.limit) : retry.limit;
    if (backoff.waited >= limit) return Holder::Unreachable;
    backoff.pause(retry, limit);
  }
}

}  // namespace

struct SingleInstance::Impl {
  files::Fd data_lock;  // held for the life of the process; closing it frees the data folder
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  fs::path path;
  std::thread thread;
  SecondInstanceHandler on_second;
  std::mutex leaving_mu;
  bool leaving = false;
  std::function<void()> told_to_wait;

  void serve() {
    rt::set_thread_name("quibbet-single");
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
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
        if (::poll(&p, 1, 2000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        msg.append(buf, static_cast<std::size_t>(n));
        if (msg.size() > kMaxMessage) break;
      }
      // Told only once all of it came: a start that gave up waiting (its end is gone) is not
      // acted on after it was refused.
      const bool whole = msg.size() <= kMaxMessage;
      std::function<void()> waits;
      {
        std::lock_guard g(leaving_mu);
        if (leaving) waits = told_to_wait ? told_to_wait : [] {};
      }
      const bool told = whole && ::send(c, waits ? &kLeaving : &kTaken, 1, MSG_NOSIGNAL) == 1;
      ::close(c);
      if (!told) continue;
      if (waits) {
        waits();
        continue;
      }
      std::vector<std::string> args;
      std::string cwd;
      decode(msg, args, cwd);
      if (on_second) on_second(std::move(args), std::move(cwd));
    }
  }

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

void SingleInstance::leaving(std::function<void()> told) {
  std::lock_guard g(impl_->leaving_mu);
  impl_->leaving = true;
  impl_->told_to_wait = std::move(told);
}

fs::path SingleInstance::default_socket_path() { return paths::runtime_dir() / (std::string(paths::kAppId) + ".sock"); }

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const fs::path& socket_path, const fs::path& data_dir,
                                                                const std::vector<std::string>& args,
                                                                const std::string& cwd, SecondInstanceHandler on_second,
                                                                HandOverRetry retry) {
  auto impl = std::make_unique<Impl>();
  impl->on_second = std::move(on_second);
  auto primary = [&] { return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl))); };

  auto addr = address(socket_path);
  std::error_code ec;
  if (addr) fs::create_directories(socket_path.parent_path(), ec);
  // The usual second start: a running instance answers on this session's socket.
  int connect_err = 0;
  const auto silent = [&] {
    return fail(
        "another Quibbet is already running but does not answer (it may be stopped or hanging); close it, "
        "then start Quibbet again");
  };
  bool leaving = false;  // the running instance is quitting: wait for the lock
  if (addr) {
    auto to = hand_over(*addr, args, cwd, retry.answer, &connect_err);
    if (to == HandOver::Taken) return std::unique_ptr<SingleInstance>();
    if (to == HandOver::Silent) return silent();
    leaving = to == HandOver::Leaving;
  }

  // Another session's instance on this data folder (its socket is named in the lock file), or one
  // starting at this moment.
  DataLock lock = lock_data_folder(data_dir);
  if (lock.busy) {
    const Holder holder = reach_holder(lock, addr, args, cwd, retry, leaving);
    if (holder == Holder::HandedOver) return std::unique_ptr<SingleInstance>();
    if (holder == Holder::Silent) return silent();
    if (holder == Holder::Unreachable)
      return fail("another Quibbet is already running on the data folder " + data_dir.string() +
                  " and does not answer; close it, then start Quibbet again");
  }
  impl->data_lock = std::move(lock.fd);

  if (!addr) {
    log::warn("", "app_lib: single instance: {}", addr.error().display());
    return primary();
  }
  if (::pipe2(impl->stop_pipe, O_CLOEXEC) != 0) {
    log::warn("", "app_lib: single instance: creating a pipe: {}", os_error(errno).display());
    return primary();
  }
  Backoff backoff;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      auto to = hand_over(*addr, args, cwd, retry.answer, &connect_err);
      if (to == HandOver::Taken) return std::unique_ptr<SingleInstance>();
      if (to == HandOver::Silent) return silent();
      // The data folder is ours: the process that still listens is ending. Its socket goes with it.
      if (to == HandOver::Leaving && backoff.waited < retry.leaving) {
        backoff.pause(retry, retry.leaving);
        --attempt;
        continue;
      }
    }
    // Nobody listens: a socket file left by a crashed run is removed first.
    if (connect_err == ECONNREFUSED) ::unlink(socket_path.c_str());

    int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l < 0) break;
    mode_t old = ::umask(0077);
    int b = ::bind(l, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr);
    int bind_err = errno;
    ::umask(old);
    if (b == 0 && ::listen(l, 8) == 0) {
      impl->listen_fd = l;
      impl->path = socket_path;
      if (impl->data_lock) name_socket(impl->data_lock.get(), socket_path);
      impl->thread = std::thread([p = impl.get()] { p->serve(); });
      return primary();
    }
    ::close(l);
    // Another process won the race to bind: loop and connect to it.
    if (bind_err != EADDRINUSE) {
      log::warn("", "app_lib: single instance: binding {}: {}", socket_path.string(), os_error(bind_err).display());
      return primary();
    }
  }
  log::warn("", "app_lib: single instance: could not reach or become the running instance at {}", socket_path.string());
  return primary();
}

}  // namespace qb::shell
