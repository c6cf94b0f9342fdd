#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "runtime/clock.hpp"
#include "status/coalescing_sink.hpp"

namespace qb::status {
namespace {

using std::chrono::milliseconds;

// Counts the hand-overs the host gets, each a batch.
class BatchHost final : public EventSink {
 public:
  Result<void> emit(std::string_view event, std::string payload) override {
    return emit_all({WindowEvent{std::nullopt, std::string(event), std::move(payload)}});
  }
  Result<void> emit_to(std::string_view window, std::string_view event, std::string payload) override {
    return emit_all({WindowEvent{std::string(window), std::string(event), std::move(payload)}});
  }
  Result<void> emit_all(std::vector<WindowEvent> events) override {
    std::string line;
    for (const auto& e : events) {
      if (!line.empty()) line += ' ';
      line += (e.window ? *e.window + ":" : "") + e.name + "=" + e.payload;
    }
    batches.push_back(line);
    return {};
  }
  std::vector<std::string> batches;
};

struct Coalescing : ::testing::Test {
  rt::ManualClock clock;
  std::shared_ptr<BatchHost> host = std::make_shared<BatchHost>();
  CoalescingEventSink sink{host, clock, clock, milliseconds(16), milliseconds(250)};
};

// What the sink waits for once events stop: two frames without one.
constexpr milliseconds kPause{32};

TEST_F(Coalescing, BatchesOnceEventsPauseThenFourASecondWhileTheyKeepComing) {
  // Nothing reaches the host on the emitting thread, not even the first event: it goes, from the
  // timer, once two frames have passed without another.
  ASSERT_TRUE(sink.emit("status", "1"));
  EXPECT_TRUE(host->batches.empty());
  clock.advance(kPause - milliseconds(1));
  EXPECT_TRUE(host->batches.empty());
  clock.advance(milliseconds(1));
  EXPECT_EQ(host->batches, std::vector<std::string>{"status=1"});

  (void)sink.emit("activity", "a");
  (void)sink.emit("status", "2");
  (void)sink.emit_to("main", "open-feedback", "");
  (void)sink.emit("activity", "b");
  (void)sink.emit("status", "3");
  clock.advance(kPause - milliseconds(1));
  EXPECT_EQ(host->batches.size(), 1u);
  clock.advance(milliseconds(1));
  ASSERT_EQ(host->batches.size(), 2u);
  EXPECT_EQ(host->batches[1], "activity=a main:open-feedback= activity=b status=3");

  // Events that keep coming, one every 4 ms: after the spell's first two hand-overs the windows
  // get one batch every busy interval, none empty, each with the newest status.
  for (int i = 0; i < 124; ++i) {
    (void)sink.emit("status", std::to_string(10 + i));
    clock.advance(milliseconds(4));
  }
  ASSERT_EQ(host->batches.size(), 3u);  // 64 + 250 ms: the first busy hand-over, the next not yet
  EXPECT_EQ(host->batches[2], "status=72");
  clock.advance(milliseconds(16));
  ASSERT_EQ(host->batches.size(), 4u);
  EXPECT_EQ(host->batches[3], "status=133");
  clock.advance(milliseconds(600));
  EXPECT_EQ(host->batches.size(), 4u);

  // After a quiet busy interval a single event waits for its pause again, and so does the next.
  (void)sink.emit("status", "q1");
  clock.advance(kPause);
  EXPECT_EQ(host->batches.back(), "status=q1");
  (void)sink.emit("status", "q2");
  clock.advance(kPause - milliseconds(1));
  EXPECT_EQ(host->batches.back(), "status=q1");
  clock.advance(milliseconds(1));
  EXPECT_EQ(host->batches.back(), "status=q2");
}

// Plays in a burst, each a status and an activity entry a few hundred microseconds apart: the
// windows get nothing while it lasts, so their drawing does not take the cores its plays wake
// on, and one batch once it pauses. A burst that does not pause goes at the busy pace.
TEST_F(Coalescing, ABurstIsHandedOverOnceItPauses) {
  for (int i = 0; i < 100; ++i) {
    (void)sink.emit("status", std::to_string(i));
    (void)sink.emit("activity", std::to_string(i));
    clock.advance(std::chrono::microseconds(400));
  }
  EXPECT_TRUE(host->batches.empty());  // 40 ms of plays, past the pause the first one waits for
  clock.advance(kPause - milliseconds(1));
  EXPECT_TRUE(host->batches.empty());  // the last came at 39.6 ms, 31.4 ms ago
  clock.advance(milliseconds(1));
  ASSERT_EQ(host->batches.size(), 1u);
  EXPECT_TRUE(host->batches[0].starts_with("activity=0 activity=1 ")) << host->batches[0].substr(0, 40);
  EXPECT_TRUE(host->batches[0].ends_with(" activity=98 status=99 activity=99"));

  // A second of events a millisecond apart: a batch a busy interval after the first, and one
  // each busy interval after that.
  clock.advance(milliseconds(600));
  for (int i = 0; i < 1000; ++i) {
    (void)sink.emit("status", "s" + std::to_string(i));
    clock.advance(milliseconds(1));
  }
  EXPECT_EQ(host->batches,
            (std::vector<std::string>{host->batches[0], "status=s249", "status=s499", "status=s749", "status=s999"}));
}

TEST_F(Coalescing, AStatusPayloadIsMadeOnlyForTheNewestAndOnlyAtTheHandOver) {
  (void)sink.emit("status", "0");
  clock.advance(kPause);
  std::vector<int> made;
  for (int i = 1; i <= 3; ++i)
    (void)sink.emit_made("status", [&made, i] {
      made.push_back(i);
      return std::to_string(i);
    });
  (void)sink.emit("activity", "a");
  EXPECT_TRUE(made.empty());  // nothing written on the emitting thread
  clock.advance(kPause);
  EXPECT_EQ(made, std::vector<int>{3});
  ASSERT_EQ(host->batches.size(), 2u);
  EXPECT_EQ(host->batches[1], "status=3 activity=a");
}

TEST_F(Coalescing, WaitingActivityIsBoundedToWhatTheWindowsKeep) {
  (void)sink.emit("status", "0");
  clock.advance(kPause);
  for (int i = 0; i < 250; ++i) (void)sink.emit("activity", std::to_string(i));
  clock.advance(kPause);
  ASSERT_EQ(host->batches.size(), 2u);
  const std::string& batch = host->batches[1];
  EXPECT_EQ(batch.rfind("activity=50 ", 0), 0u) << batch.substr(0, 40);  // the newest 200
  EXPECT_TRUE(batch.ends_with(" activity=249"));
}

TEST_F(Coalescing, AFloodBetweenTwoHandOversKeepsTheOrderOfWhatIsLeft) {
  (void)sink.emit("status", "0");
  clock.advance(kPause);
  // Statuses replacing each other, activity beyond the bound and events for one window, mixed
  // as a raid would mix them, checked against the rules applied one event at a time.
  std::vector<std::string> model;
  auto remove_first = [&](auto pred) {
    auto it = std::find_if(model.begin(), model.end(), pred);
    if (it != model.end()) model.erase(it);
  };
  int activity = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string n = std::to_string(i);
    if (i % 3 == 0) {
      (void)sink.emit("status", n);
      remove_first([](const std::string& m) { return m.starts_with("status="); });
      model.push_back("status=" + n);
    } else if (i % 97 == 0) {
      (void)sink.emit_to("main", "open-feedback", n);
      model.push_back("main:open-feedback=" + n);
    } else {
      (void)sink.emit("activity", n);
      if (++activity > 200) {
        remove_first([](const std::string& m) { return m.starts_with("activity="); });
        --activity;
      }
      model.push_back("activity=" + n);
    }
  }
  clock.advance(kPause);
  ASSERT_EQ(host->batches.size(), 2u);
  std::string expected;
  for (const auto& m : model) expected += (expected.empty() ? "" : " ") + m;
  EXPECT_EQ(host->batches[1], expected);
}

// A host whose first hand-over is held until the test lets it go, as a busy main loop holds one.
class SlowFirstHost final : public EventSink {
 public:
  Result<void> emit(std::string_view event, std::string payload) override {
    return emit_all({WindowEvent{std::nullopt, std::string(event), std::move(payload)}});
  }
  Result<void> emit_to(std::string_view window, std::string_view event, std::string payload) override {
    return emit_all({WindowEvent{std::string(window), std::string(event), std::move(payload)}});
  }
  Result<void> emit_all(std::vector<WindowEvent> events) override {
    std::unique_lock lk(mu);
    bool first = !entered;
    entered = true;
    cv.notify_all();
    if (first) cv.wait(lk, [&] { return released; });
    for (const auto& e : events) batches.push_back(e.name + "=" + e.payload);
    return {};
  }
  void wait_entered() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return entered; });
  }
  void release() {
    std::lock_guard g(mu);
    released = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  std::vector<std::string> batches;
};

TEST(CoalescingSlowHost, AHandOverOvertakenByTheNextTimerStillEndsOnTheNewestStatus) {
  rt::ManualClock clock;
  auto host = std::make_shared<SlowFirstHost>();
  CoalescingEventSink sink(host, clock, clock, milliseconds(16), milliseconds(250));
  (void)sink.emit("status", "old");
  std::thread first([&] { clock.advance(kPause); });
  host->wait_entered();
  // The next batch comes due on another worker while the first is still with the host.
  (void)sink.emit("status", "new");
  clock.advance(kPause);
  host->release();
  first.join();
  clock.run_due();
  EXPECT_EQ(host->batches, (std::vector<std::string>{"status=old", "status=new"}));
}

// A host that throws on its first hand-over (a window gone mid-call), and a payload maker that
// throws: each costs its own batch, and every later event still reaches the windows, also one
// that came while the throwing hand-over was in flight.
class ThrowingFirstHost final : public EventSink {
 public:
  Result<void> emit(std::string_view, std::string) override { return {}; }
  Result<void> emit_to(std::string_view, std::string_view, std::string) override { return {}; }
  Result<void> emit_all(std::vector<WindowEvent> events) override {
    if (sink && throws++ == 0) {
      (void)sink->emit("status", "during");
      throw std::runtime_error("window gone");
    }
    for (auto& e : events) batches.push_back(e.name + "=" + e.payload);
    return {};
  }
  CoalescingEventSink* sink = nullptr;
  int throws = 0;
  std::vector<std::string> batches;
};

TEST(CoalescingFailures, AHandOverThatThrowsLeavesTheSinkHandingOver) {
  rt::ManualClock clock;
  auto host = std::make_shared<ThrowingFirstHost>();
  CoalescingEventSink sink(host, clock, clock, milliseconds(16), milliseconds(250));
  host->sink = &sink;
  (void)sink.emit("status", "lost");
  clock.advance(kPause);
  clock.advance(milliseconds(250));
  EXPECT_EQ(host->batches, std::vector<std::string>{"status=during"});

  (void)sink.emit_made("status", []() -> std::string { throw std::runtime_error("no payload"); });
  clock.advance(milliseconds(500));
  (void)sink.emit("status", "after");
  clock.advance(milliseconds(500));
  EXPECT_EQ(host->batches, (std::vector<std::string>{"status=during", "status=after"}));
}

// A payload maker that throws costs only its own event: the activity entries that wait in the
// same batch still reach the windows, in order.
TEST_F(Coalescing, APayloadMakerThatThrowsDropsOnlyItsOwnEvent) {
  (void)sink.emit("activity", "a");
  (void)sink.emit_made("status", []() -> std::string { throw std::runtime_error("no payload"); });
  (void)sink.emit("activity", "b");
  clock.advance(kPause);
  EXPECT_EQ(host->batches, std::vector<std::string>{"activity=a activity=b"});
}

TEST(CoalescingLifetime, ATimerSetBeforeTheSinkWentStillHandsOver) {
  rt::ManualClock clock;
  auto host = std::make_shared<BatchHost>();
  {
    CoalescingEventSink sink(host, clock, clock);
    (void)sink.emit("status", "1");
  }
  clock.advance(kPause);
  EXPECT_EQ(host->batches, std::vector<std::string>{"status=1"});
}

}  // namespace
}  // namespace qb::status
