// The C++ suites' main: GoogleTest's, with the watchdog (testing/watchdog.hpp) that fails a case
// still running near the entry's end by name instead of leaving it to ctest's silent kill.

#include <gtest/gtest.h>

#include "testing/watchdog.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qb::testing::start_watchdog();
  return RUN_ALL_TESTS();
}
