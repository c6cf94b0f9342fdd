// The card list answer: one copy of the library for every request that asks while it is made,
// and a request for a newer library waits for the one copy made after it, never the stale one.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <mutex>

#include "server/library_cache.hpp"
#include "support.hpp"

namespace qb::server::testing {
namespace {

namespace asio = boost::asio;

TEST(LibraryCache, RequestsDuringACopyShareItAndANewerLibraryWaitsForTheNextCopy) {
  rt::Runtime runtime{1, 2};
  auto services = std::make_shared<FakeServices>();
  services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, false}};
  services->version = 1;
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
  std::vector<std::shared_ptr<const LibrarySnapshot>> got(6);
  auto ask = [&](std::size_t slot) {
    asio::co_spawn(
        io,
        [&, slot]() -> asio::awaitable<void> {
          auto r = co_await cache.get(services, runtime);
          EXPECT_TRUE(r) << slot;
          if (r) got[slot] = *r;
        },
        asio::detached);
    io.restart();  // run_for stops the loop once it has nothing left to do
    io.poll();
  };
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

}  // namespace
}  // namespace qb::server::testing
