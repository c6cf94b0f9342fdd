// The time factor: bounded, read from the cores this process may run on and the machine's load
// shared over the machine's cores, and applied once.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "testing/eventually.hpp"
#include "testing/time_scale.hpp"

namespace qb::testing {
namespace {

using namespace std::chrono_literals;

template <class L>
concept Rescalable = requires(L limit) {
  scaled(limit);
};
template <class L>
concept WaitableFor = requires(L limit) {
  eventually([] { return true; }, limit);
};

// A limit grown once cannot be grown again, neither by hand nor by a wait that scales its own.
static_assert(Rescalable<std::chrono::seconds> && Rescalable<std::chrono::milliseconds>);
static_assert(!Rescalable<Scaled>);
static_assert(WaitableFor<std::chrono::seconds>);
static_assert(!WaitableFor<Scaled>);

TEST(TimeScale, GrowsWithFewerCoresAndTheMachinesLoadWithinItsBound) {
  struct Case {
    Machine machine;
    double scale;
  };
  const Case cases[] = {
      {{.cores = 8, .online = 8, .load = 0}, 2},
      {{.cores = 32, .online = 32, .load = 4}, 1},
      {{.cores = 2, .online = 2, .load = 1}, 8},
      {{.cores = 2, .online = 2, .load = 4}, 16},
      // Two cores of sixteen while the machine runs sixteen threads: one per core, not eight.
      {{.cores = 2, .online = 16, .load = 16}, 8},
      {{.cores = 2, .online = 16, .load = 24}, 12},
      // A load the old formula turned into a limit of months: bounded.
      {{.cores = 2, .online = 2, .load = 55}, kMaxTimeScale},
      {{.cores = 1, .online = 1, .load = 1e9}, kMaxTimeScale},
      // Nothing read: one core, idle.
      {{.cores = 0, .online = 0, .load = 0}, 16},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(time_scale_for(c.machine), c.scale)
        << c.machine.cores << " cores of " << c.machine.online << ", load " << c.machine.load;
  EXPECT_GE(time_scale(), 1);
  EXPECT_LE(time_scale(), kMaxTimeScale);
}

TEST(TimeScale, AGivenFactorIsBoundedToo) {
  const Machine two_cores{.cores = 2, .online = 2, .load = 0};
  struct Case {
    const char* given;
    double scale;
  };
  const Case cases[] = {
      {"3", 3},
      {"1e9", kMaxTimeScale},
      {"0.25", 1},
      // Not a factor: the machine's own.
      {"0", 8},
      {"-5", 8},
      {"many", 8},
      {nullptr, 8},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(time_scale_from(c.given, two_cores), c.scale) << (c.given ? c.given : "(unset)");
}

TEST(TimeScale, CountsTheCoresThisProcessMayRunOn) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  int first = 0;
  while (!CPU_ISSET(first, &mine)) ++first;
  Machine pinned;
  // A thread of its own, so the rest of the suite keeps its cores.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = this_machine();
  }).join();
  EXPECT_EQ(pinned.cores, 1);
  EXPECT_EQ(pinned.online, ::sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(this_machine().cores, CPU_COUNT(&mine));
}

TEST(TimeScale, ScalesALimitOnce) {
  const Scaled once = scaled(1000ms);
  EXPECT_EQ(once.count(), std::llround(1000 * time_scale()));
  EXPECT_LE(once, std::chrono::milliseconds(static_cast<long long>(1000 * kMaxTimeScale)));
}

}  // namespace
}  // namespace qb::testing
