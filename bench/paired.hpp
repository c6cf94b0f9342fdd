#pragma once
// Paired rounds for a shared, loaded machine: the measured work and its baseline run in turn,
// round after round, and each round's ratio is taken against the baseline of that same round,
// so a drift in the machine's speed between rounds does not enter the ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace qb::bench {

struct PairedFigures {
  double min_ratio = 0, median_ratio = 0;
  double median_a_ms = 0, median_b_ms = 0;
};

inline double run_ms(const std::function<void()>& f, int reps) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / reps;
}

inline double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// `a` and `b` each `reps` times per round, alternating which goes first; prints one line.
// `before`, when given, runs untimed before each timed run of either.
inline PairedFigures paired(const char* a_name, const std::function<void()>& a, const char* b_name,
                            const std::function<void()>& b, int rounds = 15, int reps = 1,
                            const std::function<void()>& before = {}) {
  std::vector<double> ratios, as, bs;
  auto timed = [&](const std::function<void()>& f) {
    if (before) before();
    return run_ms(f, reps);
  };
  for (int r = 0; r < rounds; ++r) {
    double ta, tb;
    if (r % 2) {
      tb = timed(b);
      ta = timed(a);
    } else {
      ta = timed(a);
      tb = timed(b);
    }
    as.push_back(ta);
    bs.push_back(tb);
    ratios.push_back(tb > 0 ? ta / tb : 0);
  }
  PairedFigures f{*std::min_element(ratios.begin(), ratios.end()), median_of(ratios), median_of(as), median_of(bs)};
  std::printf("paired %-26s / %-26s: ratio min %.2f median %.2f (medians %.3f ms / %.3f ms, %d rounds)\n", a_name,
              b_name, f.min_ratio, f.median_ratio, f.median_a_ms, f.median_b_ms, rounds);
  return f;
}

}  // namespace qb::bench
