// A start that waits says where: the step it is in is told once it is slow, again while it goes
// on, and no more once the start moves on or is over.
#include "shell/start_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/time_scale.hpp"

namespace qb::shell {
namespace {

struct Told {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> steps;
  void add(const std::string& step) {
    std::lock_guard g(mu);
    steps.push_back(step);
    cv.notify_all();
  }
  // Waits until `step` was told `n` times (the bound only ends a hang); all that was told by then.
  std::vector<std::string> wait_for(const std::string& step, long n) {
    std::unique_lock lk(mu);
    const bool came = cv.wait_for(lk, qb::testing::scaled(std::chrono::seconds(10)),
                                  [&] { return std::count(steps.begin(), steps.end(), step) >= n; });
    EXPECT_TRUE(came) << step << " told fewer than " << n << " times";
    return steps;
  }
};

TEST(StartWatch, ASlowStepIsToldByNameAgainWhileItLastsAndTheNextOneIsItsOwn) {
  Told told;
  StartWatch watch(std::chrono::milliseconds(1), [&](const std::string& step, std::chrono::milliseconds waited) {
    EXPECT_GE(waited.count(), 1) << step;
    told.add(step);
  });
  watch.step("opening the store");
  told.wait_for("opening the store", 2);
  watch.step("making the windows");
  const auto steps = told.wait_for("making the windows", 2);
  // Once a line named the next step, none names the one before.
  const auto first = std::find(steps.begin(), steps.end(), "making the windows");
  EXPECT_EQ(std::count(first, steps.end(), "opening the store"), 0);
  watch.done();
}

// A thread of ours that waits where a hung step would, by a name a backtrace shows.
[[gnu::noinline]] void parked_in_a_hung_step(std::mutex& mu, std::condition_variable& cv, bool& in, const bool& go) {
  std::unique_lock lk(mu);
  in = true;
  cv.notify_all();
  cv.wait(lk, [&] { return go; });
  asm volatile("");  // not folded into the caller
}

// What a hung start's line carries: where each of its threads is, this one's waiting thread too.
TEST(StartWatch, TheBacktraceNamesWhereEachThreadWaits) {
  std::mutex mu;
  std::condition_variable cv;
  bool in = false;
  bool go = false;
  std::thread parked([&] { parked_in_a_hung_step(mu, cv, in, go); });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return in; });
  }
  // gdb reading the test binary on a busy two-core machine has taken longer than the app's 20 s;
  // what is checked here is what the trace names.
  const std::string trace = backtrace_of_threads(std::chrono::minutes(2));
  {
    std::lock_guard g(mu);
    go = true;
  }
  cv.notify_all();
  parked.join();
  EXPECT_NE(trace.find("parked_in_a_hung_step"), std::string::npos) << trace;
  EXPECT_NE(trace.find("TheBacktraceNamesWhereEachThreadWaits"), std::string::npos) << trace;
}

}  // namespace
}  // namespace qb::shell
