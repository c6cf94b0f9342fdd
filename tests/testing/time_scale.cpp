#include "testing/time_scale.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdlib>

namespace qb::testing {

double time_scale() {
  static const double scale = [] {
    if (const char* v = std::getenv("QUIBBET_TIME_SCALE")) {
      double s = std::atof(v);
      if (s > 0) return s;
    }
    cpu_set_t set;
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::max(1.0, 16.0 / std::max(1, cores));
  }();
  return scale;
}

}  // namespace qb::testing
