#pragma once
// The one wait of the C++ tests for something another thread or process makes true: polled, and
// bounded so a fault fails the test instead of hanging it. The bound is scaled here by the suite's
// time factor (testing/time_scale.hpp), so callers write the limit an idle machine needs (a
// limit already scaled does not compile), and ends inside the entry's time whatever the factor
// (testing/watchdog.hpp); the watchdog's report names it by where it is called.

#include <algorithm>
#include <chrono>
#include <source_location>
#include <thread>

#include "testing/time_scale.hpp"
#include "testing/watchdog.hpp"

namespace qb::testing {

template <class Pred>
bool eventually(Pred pred, Limit limit = std::chrono::seconds(20),
                std::chrono::milliseconds poll = std::chrono::milliseconds(1),
                std::source_location where = std::source_location::current()) {
  const WaitStep step(where);
  const auto now = std::chrono::steady_clock::now();
  const Scaled grown = scaled(limit);
  const auto deadline = waits_end() - now > grown ? now + grown : waits_end();
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline && !watchdog_fired()) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace qb::testing
