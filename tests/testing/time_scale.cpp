#include "testing/time_scale.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace qb::testing {

namespace {

// The one-minute load average, or 0 where it cannot be read.
double load_average() {
  std::ifstream in("/proc/loadavg");
  double one_minute = 0;
  in >> one_minute;
  return in ? one_minute : 0;
}

}  // namespace

double time_scale() {
  static const double scale = [] {
    if (const char* v = std::getenv("QUIBBET_TIME_SCALE")) {
      double s = std::atof(v);
      if (s > 0) return s;
    }
    cpu_set_t set;
    int cores = std::max(1, sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1);
    // A machine running more than its cores gives each runnable thread that share of a core.
    double per_core = std::max(1.0, load_average() / cores);
    return std::max(1.0, 16.0 / cores) * per_core;
  }();
  return scale;
}

}  // namespace qb::testing
