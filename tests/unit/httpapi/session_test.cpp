#include "httpapi/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace tl::httpapi {
namespace {

using namespace std::chrono_literals;

struct FakeService {
  std::atomic<int> asks{0};
  std::atomic<bool> live{true};
  UbusSessionChecker::Ask Ask() {
    return [this](const Context&, std::string_view) -> Status {
      ++asks;
      return live ? Ok() : Status(Fail("exit status 4"));
    };
  }
};

TEST(UbusSessionChecker, CachesOnlyPositiveAnswersForTheCacheTime) {
  FakeService svc;
  auto now = std::chrono::steady_clock::time_point{};
  UbusSessionChecker c(5s, svc.Ask(), [&] { return now; });
  Context ctx = Context::Background();

  EXPECT_TRUE(c.Live(ctx, "abc"));
  EXPECT_TRUE(c.Live(ctx, "abc"));
  EXPECT_EQ(svc.asks, 1);
  // Logged out: still served from the cache until it runs out, then refused.
  svc.live = false;
  now += 4999ms;
  EXPECT_TRUE(c.Live(ctx, "abc"));
  now += 1ms;
  EXPECT_FALSE(c.Live(ctx, "abc"));
  EXPECT_FALSE(c.Live(ctx, "abc"));
  EXPECT_EQ(svc.asks, 3);  // negative answers are asked again every time
  // Logged in again: accepted at once.
  svc.live = true;
  EXPECT_TRUE(c.Live(ctx, "abc"));
  EXPECT_EQ(svc.asks, 4);
}

TEST(UbusSessionChecker, NoCacheAndCacheCappedAtFiveSeconds) {
  FakeService svc;
  auto now = std::chrono::steady_clock::time_point{};
  UbusSessionChecker off(0ms, svc.Ask(), [&] { return now; });
  Context ctx = Context::Background();
  EXPECT_TRUE(off.Live(ctx, "a"));
  EXPECT_TRUE(off.Live(ctx, "a"));
  EXPECT_EQ(svc.asks, 2);

  FakeService svc2;
  UbusSessionChecker longer(60s, svc2.Ask(), [&] { return now; });
  EXPECT_TRUE(longer.Live(ctx, "a"));
  now += 5s;
  EXPECT_TRUE(longer.Live(ctx, "a"));
  EXPECT_EQ(svc2.asks, 2);
}

TEST(UbusSessionChecker, AsksRunConcurrentlyWithABoundedLimit) {
  // Two checks must be able to wait on the service at the same time: the
  // cache lock is never held while asking.
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  bool saw_deadline = true;
  UbusSessionChecker c(5s, [&](const Context& ctx, std::string_view) -> Status {
    saw_deadline = saw_deadline && ctx.Deadline().has_value() &&
                   *ctx.Deadline() <= std::chrono::steady_clock::now() + UbusSessionChecker::kAskTimeout;
    std::unique_lock lk(mu);
    ++inside;
    cv.notify_all();
    bool both = cv.wait_for(lk, 5s, [&] { return inside == 2; });
    return both ? Ok() : Status(Fail("alone"));
  });
  bool a = false, b = false;
  std::jthread t1([&] { a = c.Live(Context::Background(), "one"); });
  std::jthread t2([&] { b = c.Live(Context::Background(), "two"); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_TRUE(saw_deadline);
}

}  // namespace
}  // namespace tl::httpapi
