/*
 * Exercises the queue from one thread and with a second thread that pops or blocks, with short
 * sleeps to give that thread time to reach its wait. Results captured by reference are read only
 * after join, so they need no lock of their own. The long timeouts are upper limits that a wake-up
 * cuts short.
 */
#include "utils/bounded_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel {
namespace {
using namespace std::chrono_literals;

TEST(BoundedQueue, TryPushRefusesWhenFullAndKeepsOrder) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.tryPush(1));
  EXPECT_TRUE(q.tryPush(2));
  EXPECT_FALSE(q.tryPush(3));
  EXPECT_EQ(q.tryPop(), 1);
  EXPECT_TRUE(q.tryPush(3));
  EXPECT_EQ(q.tryPop(), 2);
  EXPECT_EQ(q.tryPop(), 3);
  EXPECT_EQ(q.tryPop(), std::nullopt);
}

TEST(BoundedQueue, PushForWaitsForRoomOrGivesUp) {
  BoundedQueue<int> q(1);
  ASSERT_TRUE(q.tryPush(1));
  // One item fills the queue, so this waits out the 20 ms and leaves it unchanged.
  EXPECT_FALSE(q.pushFor(2, 20ms));

  std::jthread consumer([&] {
    std::this_thread::sleep_for(30ms);
    q.tryPop();
  });
  EXPECT_TRUE(q.pushFor(2, 5s));
  consumer.join();
  EXPECT_EQ(q.tryPop(), 2);
}

TEST(BoundedQueue, CloseEndsAWaitingPop) {
  BoundedQueue<int> q(1);
  // Starts with a value, so that an empty result can only have come from pop.
  std::optional<int> got = 7;
  std::jthread t([&] { got = q.pop(); });
  std::this_thread::sleep_for(20ms);
  q.close();
  t.join();
  EXPECT_EQ(got, std::nullopt);
}

TEST(BoundedQueue, ClosedQueueRefusesNewItemsButDrainsOld) {
  BoundedQueue<int> q(4);
  ASSERT_TRUE(q.tryPush(1));
  q.close();
  EXPECT_FALSE(q.tryPush(2));
  // Being closed ends the wait at once, so the second is not spent.
  EXPECT_FALSE(q.pushFor(2, 1s));
  EXPECT_EQ(q.pop(), 1);
  EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(BoundedQueue, CloseWakesBlockedPusher) {
  BoundedQueue<int> q(1);
  ASSERT_TRUE(q.tryPush(1));
  bool pushed = true;
  std::jthread t([&] { pushed = q.pushFor(2, 10s); });
  std::this_thread::sleep_for(20ms);
  q.close();
  t.join();
  EXPECT_FALSE(pushed);
}

}  // namespace
}  // namespace quorvel
