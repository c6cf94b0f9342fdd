#include "tts/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "text/text.hpp"

extern char** environ;

namespace qb::tts {
namespace {

using Clock = std::chrono::steady_clock;

// A child that has exited lets a later write to its input pipe raise SIGPIPE, which would end the
// whole application; ignored once, the write fails with EPIPE instead.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool open() const { return fd >= 0; }
};

struct Pipe {
  Fd read, write;
};

Result<void> make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  p.read.fd = fds[0];
  p.write.fd = fds[1];
  return {};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The started child, in a process group of its own. Until it has been reaped, dropping it kills
// the whole group (grandchildren included) and reaps the child, so no process or zombie stays.
struct Child {
  pid_t pid = -1;
  bool reaped = false;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0 && !reaped) {
      ::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // True once the child has exited; it stays unreaped (a zombie keeps the group id from reuse).
  bool exited() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }
  // Ends what is left of the group, then collects the exit code.
  std::uint32_t reap() {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 1;
  }
};

std::vector<std::string> child_environment(const SpeechCommand& command) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : command.env) replaced = replaced || k == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : command.env) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Result<void> spawn(const SpeechCommand& command, Pipe& in, Pipe& out, Pipe& err, Child& child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.fd, 2);
  // Descriptors another thread opens without close-on-exec (libcurl's resolver pairs, a socket
  // between accept and its flag) must not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // the child must not inherit our ignored SIGPIPE
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_s{command.program};
  argv_s.insert(argv_s.end(), command.args.begin(), command.args.end());
  auto env_s = child_environment(command);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (rc != 0) return fail(os_error(rc));
  child.pid = pid;
  return {};
}

// script_cut: the shell went (or shut its input) before reading the whole script; its exit
// status and error output then say why.
enum class Step { done, timed_out, script_cut };

// Writes the script, drains both pipes and waits for the exit, interleaved, until `deadline`.
Result<Step> collect(Child& child, std::string_view script, Pipe& in, Pipe& out, Pipe& err, ScriptOutput& result,
                     Clock::time_point deadline) {
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  set_nonblocking(in.write.fd);
  set_nonblocking(out.read.fd);
  set_nonblocking(err.read.fd);
  std::size_t written = 0;
  if (script.empty()) in.write.reset();
  bool exited = false;
  bool cut = false;
  char buf[16384];
  for (;;) {
    if (!exited) exited = child.exited();
    if (!in.write.open() && !out.read.open() && !err.read.open() && exited) return cut ? Step::script_cut : Step::done;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Step::timed_out;
    pollfd fds[4];
    int n = 0;
    int i_in = -1, i_out = -1, i_err = -1;
    if (in.write.open()) fds[i_in = n++] = {in.write.fd, POLLOUT, 0};
    if (out.read.open()) fds[i_out = n++] = {out.read.fd, POLLIN, 0};
    if (err.read.open()) fds[i_err = n++] = {err.read.fd, POLLIN, 0};
    int wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
    if (!exited) {
      if (pidfd.open()) fds[n++] = {pidfd.fd, POLLIN, 0};
      else wait_ms = std::min(wait_ms, 20);  // no exit notification: look again shortly
    }
    if (::poll(fds, static_cast<nfds_t>(n), wait_ms) < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (i_in >= 0 && fds[i_in].revents) {
      ssize_t w = ::write(in.write.fd, script.data() + written, script.size() - written);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
        if (written == script.size()) in.write.reset();  // end of the script: the shell runs it
      } else if (w == 0) {
        return fail("writing the script: no bytes accepted");
      } else if (errno == EPIPE) {
        in.write.reset();
        cut = true;
      } else if (errno != EAGAIN && errno != EINTR) {
        return fail(os_error(errno).context("writing the script"));
      }
    }
    for (auto [idx, pipe, sink] : {std::tuple{i_out, &out, &result.out}, std::tuple{i_err, &err, &result.err}}) {
      if (idx < 0 || !fds[idx].revents) continue;
      ssize_t r = ::read(pipe->read.fd, buf, sizeof buf);
      if (r > 0) sink->append(buf, static_cast<std::size_t>(r));
      else if (r == 0) pipe->read.reset();
      else if (errno != EAGAIN && errno != EINTR) return fail(os_error(errno).context("reading the output"));
    }
  }
}

}  // namespace

SpeechCommand speech_command() { return {"sh", {"-s"}, {}}; }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) text::append_utf8(out, text::next_scalar(bytes, i));
  return out;
}

Result<ScriptOutput> run_limited_script(const SpeechCommand& command, std::string_view script, const ScriptUse& use,
                                        std::chrono::milliseconds limit) {
  ignore_sigpipe();
  auto deadline = Clock::now() + limit;
  std::string context(use.start_context);
  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err})
    if (auto r = make_pipe(*p); !r) return fail(std::move(r.error()).context(context));
  Child child;
  if (auto r = spawn(command, in, out, err, child); !r) return fail(std::move(r.error()).context(context));

  ScriptOutput result;
  auto step = collect(child, script, in, out, err, result, deadline);
  if (!step) return fail(std::move(step.error()).context(context));  // `child` kills the group
  if (*step == Step::timed_out) return fail(std::string(use.timeout_text));
  result.exit_code = child.reap();
  if (*step == Step::script_cut && result.exit_code == 0) return fail(context + ": writing the script: Broken pipe");
  if (result.exit_code != 0) {
    std::string text(use.failure_text);
    auto at = text.find("{}");
    if (at != std::string::npos) text.replace(at, 2, text::trim(lossy_utf8(result.err)));
    return fail(std::move(text));
  }
  return result;
}

}  // namespace qb::tts
