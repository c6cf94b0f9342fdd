#pragma once
// Waiting in tests for something another thread makes true, bounded so a fault fails the test
// instead of hanging it.

#include <chrono>
#include <thread>

namespace qb::testing {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qb::testing
