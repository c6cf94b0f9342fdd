/*
 * Appends one line per start-up mark, its name and the milliseconds since the start, to the file
 * named by an environment variable; without one, marks do nothing. The begin call must come before
 * marks from other threads, since they read the descriptor and start times unlocked.
 */
#include "shell/startup_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace qb::shell {

namespace {

std::chrono::steady_clock::time_point began;
double began_unix_ms = 0;
int trace_fd = -1;
std::mutex trace_mu;

}  // namespace

void startup_trace_begin() {
  began = std::chrono::steady_clock::now();
  began_unix_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (const char* path = std::getenv("QUIBBET_STARTUP_TRACE"); path && *path)
    trace_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

bool startup_tracing() { return trace_fd >= 0; }

namespace {

void write_mark(std::string_view name, double ms) {
  char at[32];
  std::snprintf(at, sizeof at, " %.1f\n", ms);
  std::string line = std::string(name) + at;
  std::lock_guard g(trace_mu);
  (void)!::write(trace_fd, line.data(), line.size());
}

}  // namespace

void startup_mark(std::string_view name) {
  if (trace_fd < 0) return;
  write_mark(name, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
}

// For times taken on the wall clock: a start at 1000.0 and a mark at 1250.5 write 250.5.
void startup_mark_at(std::string_view name, double unix_ms) {
  if (trace_fd >= 0) write_mark(name, unix_ms - began_unix_ms);
}

}  // namespace qb::shell
