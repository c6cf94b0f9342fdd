/*
 * Works out one factor from the machine's cores and load, or from the environment, and multiplies
 * test limits by it. The factor is computed on first use and kept, so limits set early and late in
 * a process grow alike.
 */
#include "testing/time_scale.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qb::testing {

namespace {

// The machine's runnable threads: the larger of the run queue now (the fourth field of
// /proc/loadavg, "running/total") and the one-minute load average, or 0 where it cannot be read.
double machine_load() {
  std::ifstream in("/proc/loadavg");
  double one_minute = 0;
  double five = 0;
  double fifteen = 0;
  std::string running;
  if (!(in >> one_minute >> five >> fifteen >> running)) return 0;
  // atof stops at the slash, so "3/812" counts as 3.
  return std::max(one_minute, std::atof(running.c_str()));
}

double bounded(double scale) { return std::clamp(scale, 1.0, kMaxTimeScale); }

}  // namespace

// With 4 of 16 cores and a load of 32, the core part is 16 / 4 = 4 and the load part 32 / 16 = 2,
// giving 8.
double time_scale_for(const Machine& machine) {
  const int cores = std::max(1, machine.cores);
  const int online = std::max(cores, machine.online);
  const double per_core = std::max(1.0, machine.load / online);
  return bounded(std::max(1.0, 16.0 / cores) * per_core);
}

Machine this_machine() {
  Machine m;
  cpu_set_t set;
  m.cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  m.online = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  m.load = machine_load();
  return m;
}

double time_scale_from(const char* given, const Machine& machine) {
  // Text that is no number reads as 0 and falls through to the machine's factor, while "0.5" is
  // raised to 1.
  const double value = given ? std::atof(given) : 0;
  if (value > 0) return bounded(value);
  return time_scale_for(machine);
}

double time_scale() {
  static const double scale = time_scale_from(std::getenv("QUIBBET_TIME_SCALE"), this_machine());
  return scale;
}

Scaled scaled(Limit limit) {
  return Scaled(std::chrono::milliseconds(std::llround(static_cast<double>(limit.raw().count()) * time_scale())));
}

}  // namespace qb::testing
