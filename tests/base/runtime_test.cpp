#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fstream>
#include <latch>

#include "runtime/blocking.hpp"
#include "runtime/clock.hpp"
#include "runtime/held.hpp"
#include "runtime/lanes.hpp"
#include "runtime/line_limit.hpp"
#include "runtime/runtime.hpp"
#include "testing/time_scale.hpp"

namespace qb::rt {

TEST(ManualClock, TimersFireInDeadlineOrderOnlyWhenTimeReachesThem) {
  ManualClock clock;
  std::vector<int> fired;
  clock.after(seconds(600), [&] { fired.push_back(600); });
  clock.after(seconds(3), [&] {
    fired.push_back(3);
    clock.after(seconds(3), [&] { fired.push_back(6); });  // chained, like a retry loop
  });
  auto cancelled = clock.after(seconds(4), [&] { fired.push_back(4); });
  cancelled.cancel();
  clock.advance(seconds(5));
  EXPECT_EQ(fired, (std::vector<int>{3}));
  clock.advance(seconds(595));
  EXPECT_EQ(fired, (std::vector<int>{3, 6, 600}));
  EXPECT_EQ(clock.now().since_origin, seconds(600));
}

TEST(Clock, ElapsedSaturatesForFutureInstants) {
  Instant a{seconds(10)}, b{seconds(4)};
  EXPECT_EQ(saturating_elapsed(b, a), seconds(6));
  EXPECT_EQ(saturating_elapsed(a, b), Duration{0});
}

TEST(LineLimit, OneLinePerIntervalCarryingWhatWasHeldBack) {
  ManualClock clock;
  LineLimit lines(clock, seconds(10));
  auto first = lines.admit(3);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->events, 1u);
  EXPECT_EQ(first->amount, 3u);
  for (int i = 0; i < 10000; ++i) ASSERT_FALSE(lines.admit(2));
  clock.advance(milliseconds(9999));
  EXPECT_FALSE(lines.admit(1));
  clock.advance(milliseconds(1));
  auto second = lines.admit(4);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->events, 10002u);
  EXPECT_EQ(second->amount, 20005u);
  EXPECT_FALSE(lines.admit());  // the interval counts from the line just told
  clock.advance(seconds(60));
  EXPECT_EQ(lines.admit()->events, 2u);
}

TEST(Runtime, RunsTasksTimersAndBlockingWork) {
  Runtime rt(2, 2);
  std::latch done(2);
  rt.post([&] { done.count_down(); });
  rt.timers().after(milliseconds(1), [&] { done.count_down(); });
  done.wait();
  auto f = rt.run_blocking<int>([] { return Result<int>(42); });
  EXPECT_EQ(*f.get(), 42);
  auto g = rt.run_blocking<int>([]() -> Result<int> { throw std::runtime_error("disk gone"); });
  EXPECT_EQ(g.get().error().display(), "blocking task failed: disk gone");
}

// A blocking job that waits (on a device, a dialog) does not hold up the jobs behind it, even
// with every kept pool thread busy.
TEST(Runtime, ABlockingJobThatWaitsLeavesRoomForTheNext) {
  Runtime rt(1, 1);
  std::promise<void> second;
  std::promise<bool> first;
  rt.spawn_blocking([&] {
    first.set_value(second.get_future().wait_for(testing::scaled(seconds(10))) == std::future_status::ready);
  });
  rt.spawn_blocking([&] { second.set_value(); });
  EXPECT_TRUE(first.get_future().get());
}

// Awaiters on the multi-threaded context (as the HTTP client's are) resume every time, even when
// the pool's answer comes on another worker while the awaiter is still suspending.
TEST(Runtime, EveryAwaitOfThePoolFromManyWorkersResumes) {
  Runtime rt(8, 4);
  constexpr int kAwaits = 4000;
  std::atomic<int> resumed{0}, wrong{0};
  std::promise<void> all;
  for (int i = 0; i < kAwaits; ++i)
    asio::co_spawn(
        io_context(rt),
        [&rt, &resumed, &wrong, &all, i]() -> asio::awaitable<void> {
          std::function<Result<int>()> job = [i] { return Result<int>(i); };
          auto r = co_await on_blocking_pool<int>(rt, job);
          if (!r || *r != i) ++wrong;
          if (++resumed == kAwaits) all.set_value();
        },
        asio::detached);
  ASSERT_EQ(all.get_future().wait_for(testing::scaled(seconds(60))), std::future_status::ready)
      << resumed << " of " << kAwaits << " awaits resumed";
  EXPECT_EQ(wrong, 0);
}

TEST(Runtime, NamesThreads) {
  std::string name;
  std::thread t([&] {
    set_thread_name("trune-audio-end");
    std::ifstream in("/proc/thread-self/comm");
    std::getline(in, name);
  });
  t.join();
  EXPECT_EQ(name, "trune-audio-end");
}

// Pieces run on the caller's thread at once when handed on, so what ran is plain to see.
struct Held {
  ManualClock clock;
  std::vector<std::string> ran;
  std::shared_ptr<SerialQueue> to = std::make_shared<SerialQueue>([](std::function<void()> job) { job(); });
  std::shared_ptr<HeldQueue> held = std::make_shared<HeldQueue>(clock, std::chrono::milliseconds(16), to, 3);
  std::function<void()> piece(std::string name) {
    return [this, name] { ran.push_back(name); };
  }
};

TEST(HeldQueue, HandsABurstOnTogetherOnceItsDelayIsOver) {
  Held h;
  h.held->push(h.piece("a"));
  h.clock.advance(std::chrono::milliseconds(10));
  h.held->push(h.piece("b"));
  EXPECT_EQ(h.clock.pending_delays().size(), 1u);  // one timer for the burst
  h.clock.advance(std::chrono::milliseconds(5));
  EXPECT_TRUE(h.ran.empty());
  h.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(h.ran, (std::vector<std::string>{"a", "b"}));
  // The next piece starts a burst of its own.
  h.held->push(h.piece("c"));
  h.clock.advance(std::chrono::milliseconds(16));
  EXPECT_EQ(h.ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(HeldQueue, AFullQueueOrItsEndHandsOnAtOnceAndAFailedPieceStopsNone) {
  Held h;
  h.held->push(h.piece("a"));
  h.held->push([] { throw std::runtime_error("boom"); });
  h.held->push(h.piece("c"));  // the limit: no waiting for the timer
  EXPECT_EQ(h.ran, (std::vector<std::string>{"a", "c"}));
  h.clock.advance(std::chrono::milliseconds(16));  // the stale timer finds nothing
  EXPECT_EQ(h.ran.size(), 2u);
  h.held->push(h.piece("d"));
  h.held.reset();  // nothing held is dropped
  EXPECT_EQ(h.ran.back(), "d");
  h.clock.advance(std::chrono::milliseconds(16));
  EXPECT_EQ(h.ran.size(), 3u);
}

// Lanes run a few pieces at once in the order they came; only so many wait to start, and a
// newcomer beyond that pushes out the one waiting longest.
TEST(Lanes, RunAFewAtOnceInOrderAndTheOldestWaitingGivesWay) {
  std::vector<std::function<void()>> threads;  // the spawner's threads, run when the test says
  auto lanes = std::make_shared<Lanes>([&](std::function<void()> job) { threads.push_back(std::move(job)); }, 2, 3);
  std::vector<std::string> ran;
  auto piece = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  EXPECT_TRUE(lanes->push(piece("a")));
  EXPECT_TRUE(lanes->push(piece("b")));
  EXPECT_EQ(threads.size(), 2u) << "a lane each";
  EXPECT_TRUE(lanes->push(piece("c")));
  EXPECT_EQ(threads.size(), 2u) << "no third lane";
  EXPECT_FALSE(lanes->push(piece("d"))) << "room for three: a, waiting longest, gives way";
  threads[0]();
  EXPECT_EQ(ran, (std::vector<std::string>{"b", "c", "d"}));
  threads[1]();  // finds nothing left
  EXPECT_EQ(ran.size(), 3u);
  lanes->push([] { throw std::runtime_error("boom"); });
  lanes->push(piece("e"));
  ASSERT_EQ(threads.size(), 4u);
  threads[2]();
  EXPECT_EQ(ran.back(), "e") << "a failed piece stops none behind it";
}

}  // namespace qb::rt
