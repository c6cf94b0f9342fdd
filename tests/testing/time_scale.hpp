#pragma once
// One factor for every real-time limit in the tests. A limit only bounds a failure, so it grows
// where parallel suites starve each other: QUIBBET_TIME_SCALE when set, else 16 divided by the
// cores this process may run on (2 on 8 cores, 8 on 2), times the load per core when the machine
// is busier than its cores (read once, from the one-minute load average), never below 1.

#include <chrono>

namespace qb::testing {

double time_scale();

template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(ms.count()) * time_scale()));
}

}  // namespace qb::testing
