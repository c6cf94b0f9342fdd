/*
 * Exercises the endpoints that pass values between threads: broadcast, watch, queue, oneshot and
 * notify. Most cases send first and receive afterwards on one thread, so their results do not hang
 * on scheduling. Broadcast, queue and oneshot receivers answer with a variant, which tells a value
 * from an empty, lagging or closed channel by type. Closure is brought about by destroying an
 * endpoint, often by moving it into a scope that ends at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "runtime/channels.hpp"

namespace qb::rt {

TEST(Broadcast, LaggingReceiverLearnsHowManyItMissedThenReadsTheNewest) {
  BroadcastSender<int> tx(64);
  auto rx = tx.subscribe();
  // 70 sends into room for 64 push out the oldest six, 0 to 5, so the first read reports 6 missed
  // and the next one yields 6.
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(tx.send(i));
  auto first = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<Lagged>(first));
  EXPECT_EQ(std::get<Lagged>(first).missed, 6u);
  for (int i = 6; i < 70; ++i) {
    auto m = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<int>(m));
    EXPECT_EQ(std::get<int>(m), i);
  }
  EXPECT_TRUE(std::holds_alternative<Empty>(rx.try_recv()));
}

TEST(Broadcast, SendFailsWithoutReceiversAndEveryReceiverSeesEachMessage) {
  BroadcastSender<std::string> tx(4);
  EXPECT_FALSE(tx.send("nobody"));
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  ASSERT_EQ(*tx.send("hi"), 2u);
  EXPECT_EQ(std::get<std::string>(a.try_recv()), "hi");
  EXPECT_EQ(std::get<std::string>(b.try_recv()), "hi");
  { auto c = std::move(b); }
  // The inner scope took over b's subscription and ended it, so only a still counts.
  EXPECT_EQ(tx.receiver_count(), 1u);
}

TEST(Broadcast, ClosedAfterSenderGoesAndWakerFires) {
  std::optional<BroadcastSender<int>> tx(std::in_place, 8);
  auto rx = tx->subscribe();
  std::atomic<int> wakes{0};
  rx.set_waker([&] { ++wakes; });
  ASSERT_TRUE(tx->send(1));
  EXPECT_EQ(wakes.load(), 1);
  tx.reset();
  // A message sent before the sender went is still delivered; Closed comes once the buffer is
  // drained.
  EXPECT_EQ(std::get<int>(rx.try_recv()), 1);
  EXPECT_TRUE(std::holds_alternative<Closed>(rx.try_recv()));
}

TEST(Watch, SeveralSendsBeforeAWaitAreOneChangeWithTheNewestValue) {
  WatchSender<int> tx(0);
  auto rx = tx.subscribe();
  EXPECT_FALSE(rx.has_changed());
  tx.send(1);
  tx.send(2);
  EXPECT_EQ(tx.version(), 2u);
  // The outer result is empty on closure, while the bool inside tells whether a change came before
  // the timeout.
  ASSERT_TRUE(*rx.changed(std::chrono::milliseconds(10)));
  EXPECT_EQ(rx.borrow(), 2);
  EXPECT_FALSE(*rx.changed(std::chrono::milliseconds(1)));
}

TEST(Watch, ClosesWhenTheSenderGoes) {
  auto tx = std::make_unique<WatchSender<int>>(5);
  auto rx = tx->subscribe();
  // The sender may go before or during the wait; either way the result must be empty, not a
  // timeout's false.
  std::thread t([&] { tx.reset(); });
  auto r = rx.changed(std::chrono::seconds(5));
  t.join();
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(rx.borrow(), 5);
}

TEST(Queue, DeliversInOrderAndReportsClosure) {
  auto [tx, rx] = unbounded<int>();
  // The thread owns the sender, so it is gone after the join, which makes Closed certain below.
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(i));
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(std::get<int>(rx.recv(std::chrono::seconds(5))), i);
  producer.join();
  EXPECT_TRUE(std::holds_alternative<Closed>(rx.try_recv()));
}

TEST(Oneshot, DroppedSenderReadsAsGone) {
  auto [tx, rx] = oneshot<int>();
  { auto gone = std::move(tx); }
  EXPECT_TRUE(std::holds_alternative<Gone>(rx.recv(std::chrono::seconds(1))));
  auto [tx2, rx2] = oneshot<int>();
  ASSERT_TRUE(tx2.send(7));
  EXPECT_EQ(std::get<int>(rx2.recv()), 7);
  auto [tx3, rx3] = oneshot<int>();
  { auto r = std::move(rx3); }
  EXPECT_FALSE(tx3.send(1));
}

TEST(Notify, TwoWakesBeforeAWaitCountAsOne) {
  Notify n;
  n.notify_one();
  n.notify_one();
  EXPECT_TRUE(n.wait(std::chrono::milliseconds(1)));
  EXPECT_FALSE(n.wait(std::chrono::milliseconds(1)));
}

}  // namespace qb::rt

namespace qb::rt {

TEST(Channels, EndpointsMoveIntoMapsAndOptionals) {
  std::map<int, OneshotSender<int>> waiters;
  auto [tx, rx] = oneshot<int>();
  // Indexing first creates an empty sender, so the type needs a default constructor as well as
  // move assignment.
  waiters[1] = std::move(tx);
  ASSERT_TRUE(waiters[1].send(3));
  EXPECT_EQ(std::get<int>(rx.recv()), 3);

  auto [qtx, qrx] = unbounded<int>();
  std::optional<QueueSender<int>> slot;
  slot = std::move(qtx);
  ASSERT_TRUE(slot->send(9));
  slot.reset();
  EXPECT_EQ(std::get<int>(qrx.try_recv()), 9);
  EXPECT_TRUE(std::holds_alternative<Closed>(qrx.try_recv()));

  BroadcastSender<int> b(4);
  BroadcastSender<int> b2(4);
  b2 = std::move(b);
  auto r = b2.subscribe();
  ASSERT_TRUE(b2.send(1));
  EXPECT_EQ(std::get<int>(r.try_recv()), 1);
}

}  // namespace qb::rt
