#pragma once
// The C++ suites' watchdog. Every entry learns its own time from ctest (QUIBBET_TEST_TIMEOUT,
// cmake/test_needs.cmake); no wait of `eventually` outlasts `waits_end()`, however far the time
// factor stretches its limit, and shortly before the entry's end the watchdog (started by the
// suites' main, tests/testing/main.cpp) fails the running case by name: the steps it waits on,
// a backtrace of every thread of the test process and of the peers it started, the folders of
// its case kept under the build's artefacts/. Then it ends the process, the peers with it, so
// ctest's own kill, which prints nothing of the case, never comes first.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <source_location>
#include <string>

namespace qb::testing {

using Clock = std::chrono::steady_clock;

// The entry's time in seconds; 0 outside ctest (no end but the limits' own).
int entry_seconds();
// When the watchdog reports, and when a wait still going fails by itself.
Clock::time_point watch_at();
Clock::time_point waits_end();
// Once the watchdog reports, the case has failed: a wait still going holds until the report
// ends the process, never passing the case while backtraces are taken.
bool watchdog_fired();

// A wait in progress, named by where it waits, for the watchdog's report.
class WaitStep {
 public:
  explicit WaitStep(std::source_location where);
  ~WaitStep();
  WaitStep(const WaitStep&) = delete;
  WaitStep& operator=(const WaitStep&) = delete;

 private:
  std::source_location where_;
  Clock::time_point since_;
};

// A peer the test started (a sound server, OBS): backtraced in the report, killed at the end.
void watch_peer(pid_t pid);
void unwatch_peer(pid_t pid);
// A folder of the running case, kept when it fails.
void watch_folder(const std::filesystem::path& dir);
void unwatch_folder(const std::filesystem::path& dir);
// Copies `dir` under the artefacts/ folder of this entry, named after the running case;
// returns where.
std::filesystem::path keep_folder(const std::filesystem::path& dir);

// The watchdog's report now, as it prints it: the case, the steps, the backtraces.
std::string watchdog_report(const std::string& why);

// Starts the watchdog thread (once; does nothing outside ctest). The main calls it.
void start_watchdog();

}  // namespace qb::testing
