#pragma once
// One factor for every real-time limit in the tests. A limit only bounds a failure, so it grows
// where parallel suites starve each other, and is bounded so that no timer overflows and a hung
// call still fails well inside a CI run. It is applied once, where the limit is set: `scaled`
// takes a `Limit` (what an idle machine needs) and gives a `Scaled`, which a wait takes as a
// duration and nothing can scale again (either call refuses it at compile time).

#include <chrono>

namespace qb::testing {

inline constexpr double kMaxTimeScale = 20;

// What the factor is computed from.
struct Machine {
  int cores = 1;    // the cores this process may run on (its affinity)
  int online = 1;   // the cores of the whole machine
  double load = 0;  // the machine's runnable threads (the run queue, or the load average)
};

// 16 divided by the cores this process may run on (2 on 8 cores, 8 on 2), times the load per
// core of the machine when it runs more threads than it has cores, never below 1 nor above
// kMaxTimeScale. The load is the machine's, so it is shared out over the machine's cores, not
// over the few this process may use.
double time_scale_for(const Machine& machine);

// This process's cores (its affinity), the machine's, and the machine's load now.
Machine this_machine();

// The factor for `given`, the text of QUIBBET_TIME_SCALE (null when unset): a positive number
// bounded as well, else time_scale_for `machine`.
double time_scale_from(const char* given, const Machine& machine);

// This process's factor, read once: time_scale_from QUIBBET_TIME_SCALE and this machine, its
// load the larger of the run queue now and the one-minute load average.
double time_scale();

// A limit grown by the factor.
struct Scaled : std::chrono::milliseconds {
  explicit Scaled(std::chrono::milliseconds ms) : std::chrono::milliseconds(ms) {}
};

// A limit as an idle machine needs it, for a wait that scales it itself.
class Limit {
 public:
  template <class Rep, class Period>
  Limit(std::chrono::duration<Rep, Period> limit)  // NOLINT(google-explicit-constructor): any duration is a limit
      : ms_(std::chrono::duration_cast<std::chrono::milliseconds>(limit)) {}
  Limit(Scaled) = delete;  // already scaled: scaling it again would square the factor
  std::chrono::milliseconds raw() const { return ms_; }

 private:
  std::chrono::milliseconds ms_;
};

Scaled scaled(Limit limit);

}  // namespace qb::testing
