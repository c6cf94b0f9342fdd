/*
 * Ends a test process that is about to run out of time, after reporting what it was doing. Waits,
 * peer processes and folders enter a shared registry under one mutex while they are live. A
 * detached thread sleeps until part of the allowed time is left, then gathers the pending waits
 * and gdb backtraces, keeps copies of the folders, kills the peers and exits with status 1.
 * Without a positive QUIBBET_TEST_TIMEOUT no thread starts and the deadlines are unlimited.
 */
#include "testing/watchdog.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace qb::testing {
namespace fs = std::filesystem;

namespace {

// The mutex guards all three containers. Steps are keyed by the address of their WaitStep, so two
// waits at the same source line remain separate entries.
struct Registry {
  std::mutex mutex;
  std::map<const WaitStep*, std::pair<std::string, Clock::time_point>> steps;
  std::set<pid_t> peers;
  std::set<fs::path> folders;
};
Registry& registry() {
  static auto* r = new Registry;  // never destroyed: the watchdog may read it while the process exits
  return *r;
}

// How long this process has run: its start, from /proc, against the time since boot.
std::chrono::milliseconds running_for() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::ifstream uptime_file("/proc/uptime");
  double uptime = 0;
  uptime_file >> uptime;
  // The process name stands in parentheses and may itself hold spaces or parentheses, so the
  // fields are counted from the last one.
  const auto close = text.rfind(')');
  if (close == std::string::npos || uptime <= 0) return {};
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Reading starts at the third field of the stat line, so the twentieth read leaves field 22 in
  // `field`: the start time in clock ticks since boot.
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  const double started = std::atof(field.c_str()) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return std::chrono::milliseconds(static_cast<long long>(std::max(0.0, uptime - started) * 1000));
}

struct Times {
  int seconds = 0;
  Clock::time_point end = Clock::time_point::max();
  std::chrono::milliseconds reserve{};
};
// Computed once, on the first call, and shared by every deadline here.
const Times& times() {
  static const Times t = [] {
    Times t;
    if (const char* v = std::getenv("QUIBBET_TEST_TIMEOUT")) t.seconds = std::max(0, std::atoi(v));
    if (t.seconds == 0) return t;
    // The time counts from the start of the process, not from this call: after 5 s of running, an
    // entry of 100 s has 95 s left.
    t.end = Clock::now() - running_for() + std::chrono::seconds(t.seconds);
    // A quarter of the entry, 20 to 90 s, for the report and the end.
    t.reserve = std::clamp(std::chrono::milliseconds(t.seconds * 250), std::chrono::milliseconds(20'000),
                           std::chrono::milliseconds(90'000));
    return t;
  }();
  return t;
}

std::string current_case() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("(between cases)");
}

// What a program prints, with a bound on its time.
std::string output_of(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  // Prepared before fork: the process has other threads, whose locks the child must not need.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "(no pipe)";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // No child exists here, so the killer thread must not start: kill with a pid of -1 would signal
  // every process it may.
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return "(no fork)";
  }
  // Bounds the read below: a child that hangs is killed at the limit, which closes its end of the
  // pipe. An exited child still answers signal 0 until waitpid has reaped it, so this thread
  // normally returns at its next 50 ms poll after that.
  std::thread killer([pid, limit] {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (::kill(pid, 0) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
  });
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  killer.join();
  return out;
}

// If gdb cannot be executed the child just exits with 127, and the backtrace is empty.
std::string backtrace_of(pid_t pid, std::chrono::milliseconds limit) {
  return output_of(
      {"gdb", "-batch", "-nx", "-p", std::to_string(pid), "-ex", "set pagination off", "-ex", "thread apply all bt"},
      limit);
}

std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::atomic<bool> fired{false};

// The order matters: the report needs the peers alive for their backtraces, and the folders are
// copied before the process ends, since _exit runs no destructors.
[[noreturn]] void fire() {
  // Set before the slow work, so other threads can see that the watchdog has fired while the
  // report is being made.
  fired.store(true);
  const auto& t = times();
  const std::string name = current_case();
  const std::string why = "the entry's time (" + std::to_string(t.seconds) + " s) ran out";
  std::string report = watchdog_report(why);
  std::vector<fs::path> folders;
  std::vector<pid_t> peers;
  {
    // Taken only after watchdog_report has returned, because that function locks the same
    // non-recursive mutex. Copying the lists keeps the lock from being held during the folder
    // copies.
    std::lock_guard lock(registry().mutex);
    folders.assign(registry().folders.begin(), registry().folders.end());
    peers.assign(registry().peers.begin(), registry().peers.end());
  }
  for (const auto& dir : folders) {
    std::error_code ec;
    const auto kept = keep_folder(dir);
    std::ofstream(kept / "watchdog-report.txt") << report;
    report += "\nthe case's folder " + dir.string() + " is kept in " + kept.string() + "\n";
  }
  std::cout << std::flush;
  std::cerr << "\n" << report << "\n[  FAILED  ] " << name << ": " << why << "\n" << std::flush;
  for (pid_t pid : peers) {
    ::kill(-pid, SIGKILL);  // a peer that leads a group of its own takes the group with it
    ::kill(pid, SIGKILL);
  }
  ::_exit(1);
}

}  // namespace

int entry_seconds() { return times().seconds; }

bool watchdog_fired() { return fired.load(); }

// For an entry of 120 s the reserve is 30 s, so the watchdog fires at 90 s; for one of 40 s the
// reserve is raised to 20 s and it fires at 20 s.
Clock::time_point watch_at() {
  const auto& t = times();
  return t.seconds ? t.end - t.reserve : Clock::time_point::max();
}

// Half the reserve later than watch_at, 105 s for an entry of 120 s, so a wait bounded by this
// time can still be pending, and thus be named, when the report begins.
Clock::time_point waits_end() {
  const auto& t = times();
  return t.seconds ? t.end - t.reserve / 2 : Clock::time_point::max();
}

WaitStep::WaitStep(std::source_location where) : where_(where), since_(Clock::now()) {
  std::lock_guard lock(registry().mutex);
  registry().steps.emplace(this,
                           std::pair{std::string(where.file_name()) + ":" + std::to_string(where.line()), since_});
}

WaitStep::~WaitStep() {
  std::lock_guard lock(registry().mutex);
  registry().steps.erase(this);
}

void watch_peer(pid_t pid) {
  std::lock_guard lock(registry().mutex);
  registry().peers.insert(pid);
}
void unwatch_peer(pid_t pid) {
  std::lock_guard lock(registry().mutex);
  registry().peers.erase(pid);
}
void watch_folder(const fs::path& dir) {
  std::lock_guard lock(registry().mutex);
  registry().folders.insert(dir);
}
void unwatch_folder(const fs::path& dir) {
  std::lock_guard lock(registry().mutex);
  registry().folders.erase(dir);
}

fs::path keep_folder(const fs::path& dir) {
  const char* base = std::getenv("QUIBBET_ARTEFACTS");
  const char* entry = std::getenv("QUIBBET_TEST_NAME");
  // Atomic because the watchdog thread and a test's own thread may both keep folders. With the
  // process id it gives each copy its own name, such as "Suite.Case-4321-1".
  static std::atomic<int> kept{0};
  fs::path to = fs::path(base ? base : fs::temp_directory_path() / "quibbet-artefacts") / (entry ? entry : "tests") /
                (current_case() + "-" + std::to_string(::getpid()) + "-" + std::to_string(++kept));
  // Errors are ignored, so the returned path says where the copy was meant to go, not that it is
  // complete. The source is left in place for the caller to remove.
  std::error_code ec;
  fs::create_directories(to, ec);
  fs::copy(dir, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  return to;
}

std::string watchdog_report(const std::string& why) {
  std::ostringstream out;
  out << "== watchdog: " << why << " in " << current_case() << "\n";
  std::vector<pid_t> peers;
  {
    std::lock_guard lock(registry().mutex);
    if (registry().steps.empty()) out << "waiting on no bounded step\n";
    else out << "still waiting on:\n";
    for (const auto& [step, what] : registry().steps)
      out << "  the wait at " << what.first << " (for "
          << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - what.second).count() << " s)\n";
    // The peers are copied so that the lock is free during the backtraces, which can take seconds
    // each.
    peers.assign(registry().peers.begin(), registry().peers.end());
  }
  // The limit holds for each process: 7.5 s with a reserve of 30 s, and 5 s at the least, also
  // when no timeout is set.
  const auto limit = std::max(std::chrono::milliseconds(5000), times().reserve / 4);
  out << "-- backtrace of this test process (" << ::getpid() << ")\n" << backtrace_of(::getpid(), limit);
  for (pid_t pid : peers) {
    // Signal 0 only tests whether the process exists; a peer that has gone is skipped.
    if (::kill(pid, 0) != 0) continue;
    out << "-- backtrace of " << comm_of(pid) << " (" << pid << ")\n" << backtrace_of(pid, limit);
  }
  return out.str();
}

void start_watchdog() {
  static std::once_flag once;
  // Repeated calls start one thread at most. It is detached, so a test run that finishes in time
  // exits without waiting for it.
  std::call_once(once, [] {
    if (!times().seconds) return;
    std::thread([] {
      std::this_thread::sleep_until(watch_at());
      fire();
    }).detach();
  });
}

}  // namespace qb::testing
