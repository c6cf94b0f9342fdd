// The card list answer: one copy of the library for every request that asks while it is made,
// also one that asks just as it is finished, and a request for a newer library waits for the one
// copy made after it, never the stale one.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <utility>

#include "server/library_cache.hpp"
#include "support.hpp"
#include "testing/time_scale.hpp"

namespace qb::server::testing {
namespace {

namespace asio = boost::asio;

using Snapshot = std::shared_ptr<const LibrarySnapshot>;

// A library of one card at version 1.
std::shared_ptr<FakeServices> one_card_library() {
  auto services = std::make_shared<FakeServices>();
  services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, false}};
  services->version = 1;
  return services;
}

// One request for the list on `io` (a network thread of the test's own), run as far as it goes
// now; `got` is set when it is answered.
void ask_list(asio::io_context& io, LibraryCache& cache, const std::shared_ptr<FakeServices>& services,
              rt::Runtime& runtime, Snapshot& got) {
  asio::co_spawn(
      io,
      [&cache, services, &runtime, &got]() -> asio::awaitable<void> {
        auto r = co_await cache.get(services, runtime);
        EXPECT_TRUE(r);
        if (r) got = *r;
      },
      asio::detached);
  io.restart();  // run_for stops the loop once it has nothing left to do
  io.poll();
}

TEST(LibraryCache, RequestsDuringACopyShareItAndANewerLibraryWaitsForTheNextCopy) {
  rt::Runtime runtime{1, 2};
  auto services = one_card_library();
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int copies = 0;
  services->on_library = [&] {
    std::unique_lock l(mu);
    ++copies;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  };

  LibraryCache cache;
  asio::io_context io;  // the network thread: this test's own
  std::vector<Snapshot> got(6);
  auto ask = [&](std::size_t slot) { ask_list(io, cache, services, runtime, got[slot]); };
  for (std::size_t i = 0; i < 3; ++i) ask(i);
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return copies == 1; }));
  }
  services->version = 2;  // saved while the first copy is made
  for (std::size_t i = 3; i < 5; ++i) ask(i);
  {
    std::lock_guard g(mu);
    open = true;
  }
  cv.notify_all();
  auto end = std::chrono::steady_clock::now() + 20s;
  while (!got[4] && std::chrono::steady_clock::now() < end) io.run_for(10ms);
  ask(5);  // the list for the saved version is kept now
  ASSERT_TRUE(got[0] && got[4] && got[5]);

  EXPECT_EQ(copies, 2);
  EXPECT_EQ(got[1], got[0]);
  EXPECT_EQ(got[2], got[0]);
  EXPECT_EQ(got[0]->version, 1u);
  EXPECT_EQ(got[3], got[4]);
  EXPECT_EQ(got[4]->version, 2u);
  EXPECT_EQ(got[5], got[4]);
  EXPECT_EQ(
      got[4]->items_body,
      R"([{"id":"c1","name":"Air Horn","emoji":"","color":"yellow","tags":[],"hasSound":true,"hasVisual":false}])");
  runtime.shutdown();
}

// Holds each library copy until it is let end, and counts them.
struct CopyGate {
  std::mutex mu;
  std::condition_variable cv;
  int copies = 0;
  int may_end = 0;

  explicit CopyGate(FakeServices& services) {
    services.on_library = [this] {
      std::unique_lock l(mu);
      ++copies;
      cv.notify_all();
      cv.wait(l, [&] { return copies <= may_end; });
    };
  }
  void let_end(int n) {
    {
      std::lock_guard g(mu);
      may_end = n;
    }
    cv.notify_all();
  }
  int count() {
    std::lock_guard g(mu);
    return copies;
  }
};

// Runs the network threads until `done` or the limit.
void run_until(std::initializer_list<asio::io_context*> threads, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + qb::testing::scaled(20s);
  while (!done() && std::chrono::steady_clock::now() < end)
    for (auto* t : threads) t->run_for(5ms);
}

// A request that reads the library's version just as a list is finished is held there while the
// build ends: it gets what that build left, the kept list or the one being made next for a newer
// library, and never has a list made of its own.
TEST(LibraryCache, ARequestMeetingAListAsItIsFinishedMakesNoSecondOne) {
  const struct {
    const char* name;
    bool newer;   // a newer library is saved while the first list is made, and asked for
    int may_end;  // lists let end while the request is held
    int started;  // held until this many lists have begun
    bool kept;    // and the list for the library as it is now is kept, or not yet
    int copies;   // lists made in all
  } cases[] = {
      {"the list for its version ends", false, 1, 1, true, 1},
      {"the list ends and the next, for a newer library, begins", true, 1, 2, false, 2},
      {"the list and the next, for a newer library, both end", true, 2, 2, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt::Runtime runtime{1, 2};
    auto services = one_card_library();
    CopyGate gate(*services);

    LibraryCache cache;
    bool hold = false;
    cache.before_join = [&] {
      if (!std::exchange(hold, false)) return;
      gate.let_end(c.may_end);
      EXPECT_TRUE(services->wait_for(
          [&] { return gate.count() == c.started && (cache.kept(*services) != nullptr) == c.kept; }, 20s));
    };
    asio::io_context io;
    std::vector<Snapshot> got(3);
    auto ask = [&](std::size_t slot) { ask_list(io, cache, services, runtime, got[slot]); };
    ask(0);
    ASSERT_TRUE(services->wait_for([&] { return gate.count() == 1; }, 20s));
    if (c.newer) {
      services->version = 2;
      ask(1);
    }
    hold = true;
    ask(2);
    gate.let_end(100);
    run_until({&io}, [&] { return got[0] && got[2] && (got[1] || !c.newer); });
    ASSERT_TRUE(got[0] && got[2]);

    EXPECT_EQ(gate.count(), c.copies);
    EXPECT_EQ(got[2], c.newer ? got[1] : got[0]);
    EXPECT_EQ(got[2]->version, c.newer ? 2u : 1u);
    runtime.shutdown();
  }
}

// A request held after reading the library's version while a newer library is saved and another
// client asks for it gets that client's list, made or being made, instead of a list of its own.
TEST(LibraryCache, ARequestHeldWhileANewerListIsMadeTakesThatList) {
  const struct {
    const char* name;
    bool made;  // the newer list is finished while the request is held, else still being made
  } cases[] = {{"being made", false}, {"made", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt::Runtime runtime{1, 2};
    auto services = one_card_library();
    CopyGate gate(*services);
    if (c.made) gate.let_end(1);

    LibraryCache cache;
    asio::io_context io;
    asio::io_context other;  // another client's network thread
    Snapshot held;
    Snapshot newer;
    bool holding = false;
    cache.before_join = [&] {
      if (std::exchange(holding, true)) return;
      services->version = 2;
      ask_list(other, cache, services, runtime, newer);
      EXPECT_TRUE(
          services->wait_for([&] { return gate.count() == 1 && (cache.kept(*services) != nullptr) == c.made; }, 20s));
    };
    ask_list(io, cache, services, runtime, held);
    gate.let_end(100);
    run_until({&io, &other}, [&] { return held && newer; });
    ASSERT_TRUE(newer && held);

    EXPECT_EQ(gate.count(), 1);
    EXPECT_EQ(held, newer);
    EXPECT_EQ(held->version, 2u);
    runtime.shutdown();
  }
}

}  // namespace
}  // namespace qb::server::testing
