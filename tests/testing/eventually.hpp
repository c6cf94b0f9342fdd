#pragma once
// The one wait of the C++ tests for something another thread or process makes true: polled, and
// bounded so a fault fails the test instead of hanging it. The bound is scaled here by the suite's
// time factor (testing/time_scale.hpp), so callers write the limit an idle machine needs (a
// limit already scaled does not compile).

#include <chrono>
#include <thread>

#include "testing/time_scale.hpp"

namespace qb::testing {

template <class Pred>
bool eventually(Pred pred, Limit limit = std::chrono::seconds(20),
                std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace qb::testing
