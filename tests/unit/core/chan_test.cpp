/*
 * Checks BoundedQueue's fixed capacity, its blocking Push and Pop, Close with draining of what is
 * queued, the ending of waits by a raised Signal, and WaitAny over several queues with and without
 * a deadline.
 */
#include "core/chan.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tl {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, CapacityCloseAndDrain) {
  BoundedQueue<int> q(2);
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(q.TryPush(a), BoundedQueue<int>::PushResult::kOk);
  EXPECT_EQ(q.TryPush(b), BoundedQueue<int>::PushResult::kOk);
  EXPECT_EQ(q.TryPush(c), BoundedQueue<int>::PushResult::kFull);

  // With two items queued, Push(4) has to wait. The 50 ms timeout shows that it is blocked, and
  // one Pop frees the slot it needs.
  auto blocked = std::async(std::launch::async, [&] { return q.Push(4); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(q.Pop(), 1);
  EXPECT_TRUE(blocked.get());

  // After Close, Push is refused, but queued items still come out in order before Pop returns
  // nullopt.
  q.Close();
  EXPECT_FALSE(q.Push(5));
  EXPECT_EQ(q.Pop(), 2);  // what was queued still comes out
  EXPECT_EQ(q.Pop(), 4);
  EXPECT_EQ(q.Pop(), std::nullopt);
}

TEST(BoundedQueue, StopSignalEndsWaits) {
  BoundedQueue<int> q(1);
  Signal stop;
  q.Push(1);
  auto push = std::async(std::launch::async, [&] { return q.Push(2, &stop); });
  BoundedQueue<int> empty(1);
  auto pop = std::async(std::launch::async, [&] { return empty.Pop(&stop); });
  EXPECT_EQ(push.wait_for(50ms), std::future_status::timeout);
  // Raise reports true only the first time. Raising the signal ends both the blocked Push, which
  // returns false, and the Pop on the empty queue, which returns nullopt.
  EXPECT_TRUE(stop.Raise());
  EXPECT_FALSE(stop.Raise());
  EXPECT_FALSE(push.get());
  EXPECT_EQ(pop.get(), std::nullopt);
}

TEST(WaitAny, WakesOnAnySourceAndHonoursTheDeadline) {
  BoundedQueue<int> a(1), b(1);
  std::optional<int> from_b;
  std::jthread feeder([&] {
    std::this_thread::sleep_for(30ms);
    b.Push(7);
  });
  // The predicate both tests and takes. WaitAny returns true once b receives 7 from the feeder
  // about 30 ms later.
  EXPECT_TRUE(WaitAny({&a, &b}, [&] { return a.TryPop().has_value() || (from_b = b.TryPop()).has_value(); }));
  EXPECT_EQ(from_b, 7);

  auto start = WaitClock::now();
  // A predicate that never holds makes WaitAny return false at the deadline, and no sooner than 50
  // ms.
  EXPECT_FALSE(WaitAny({&a, &b}, [] { return false; }, start + 50ms));
  EXPECT_GE(WaitClock::now() - start, 50ms);
}

}  // namespace
}  // namespace tl
