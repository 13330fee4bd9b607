#include "httpapi/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "fakes/core/fake_clock.h"

namespace tl::httpapi {
namespace {

using namespace std::chrono_literals;
using tl::testing::FakeClock;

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
  FakeClock clock;
  UbusSessionChecker c(5s, svc.Ask(), clock.clock());
  Context ctx = Context::Background();

  EXPECT_TRUE(c.Live(ctx, "abc"));
  EXPECT_TRUE(c.Live(ctx, "abc"));
  EXPECT_EQ(svc.asks, 1);
  // Logged out: still served from the cache until it runs out, then refused.
  svc.live = false;
  clock.Advance(4999ms);
  EXPECT_TRUE(c.Live(ctx, "abc"));
  clock.Advance(1ms);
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
  FakeClock clock;
  UbusSessionChecker off(0ms, svc.Ask(), clock.clock());
  Context ctx = Context::Background();
  EXPECT_TRUE(off.Live(ctx, "a"));
  EXPECT_TRUE(off.Live(ctx, "a"));
  EXPECT_EQ(svc.asks, 2);

  FakeService svc2;
  UbusSessionChecker longer(60s, svc2.Ask(), clock.clock());
  EXPECT_TRUE(longer.Live(ctx, "a"));
  clock.Advance(5s);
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

TEST(UbusSessionChecker, ConcurrentChecksOfOneIdShareOneAsk) {
  for (bool live : {true, false}) {
    std::atomic<int> asks{0};
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    UbusSessionChecker c(5s, [&](const Context&, std::string_view) -> Status {
      ++asks;
      std::unique_lock lk(mu);
      cv.wait_for(lk, 5s, [&] { return release; });
      return live ? Ok() : Status(Fail("exit status 4"));
    });
    std::atomic<int> yes{0}, no{0}, started{0};
    {
      std::vector<std::jthread> ts;
      for (int i = 0; i < 8; ++i) {
        ts.emplace_back([&] {
          ++started;
          (c.Live(Context::Background(), "same") ? yes : no)++;
        });
      }
      while (asks == 0 || started < 8) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(100ms);  // let the others queue behind the ask
      std::lock_guard lk(mu);
      release = true;
      cv.notify_all();
    }
    EXPECT_EQ(live ? yes.load() : no.load(), 8) << live;
    if (live) {
      EXPECT_EQ(asks, 1);  // latecomers find the cached answer
    } else {
      // Latecomers could only ask again; the waiters shared the one answer.
      EXPECT_LT(asks, 8);
      int before = asks;
      c.Live(Context::Background(), "same");  // a refusal is not kept
      EXPECT_EQ(asks, before + 1);
    }
  }
}

// A service whose answers wait until the test releases them, one by one.
struct GatedService {
  std::mutex mu;
  std::condition_variable cv;
  int asks = 0;
  int released = 0;
  bool live = true;
  UbusSessionChecker::Ask Ask() {
    return [this](const Context&, std::string_view) -> Status {
      std::unique_lock lk(mu);
      int mine = ++asks;
      cv.notify_all();
      cv.wait_for(lk, 10s, [&] { return released >= mine; });
      return live ? Ok() : Status(Fail("exit status 4"));
    };
  }
  void WaitForAsks(int n) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 10s, [&] { return asks >= n; });
  }
  void Release(int n) {
    std::lock_guard lk(mu);
    released = n;
    cv.notify_all();
  }
  int Asks() {
    std::lock_guard lk(mu);
    return asks;
  }
};

// A checker on a fake clock whose first answer for "abc" is kept.
struct Recheck : ::testing::Test {
  void SetUp() override {
    svc.Release(1);
    ASSERT_TRUE(c.Live(ctx, "abc"));
  }
  GatedService svc;
  FakeClock clock;
  UbusSessionChecker c{5s, svc.Ask(), clock.clock()};
  Context ctx = Context::Background();
};

TEST_F(Recheck, UsedAnswersAreRecheckedInTheBackgroundAfterFourSeconds) {

  // Unused ids are never re-checked.
  clock.Advance(4500ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(svc.Asks(), 1);

  // Past 4 s: served from the cache at once while one re-check runs.
  EXPECT_TRUE(c.Live(ctx, "abc"));
  svc.WaitForAsks(2);
  EXPECT_TRUE(c.Live(ctx, "abc"));
  EXPECT_TRUE(c.Live(ctx, "abc"));
  EXPECT_EQ(svc.Asks(), 2);

  // Past 5 s the old answer is no longer used: the check waits for the
  // re-check in flight instead of asking again.
  clock.Advance(600ms);
  auto late = std::async(std::launch::async, [&] { return c.Live(ctx, "abc"); });
  EXPECT_EQ(late.wait_for(100ms), std::future_status::timeout);
  svc.Release(2);
  EXPECT_TRUE(late.get());
  EXPECT_EQ(svc.Asks(), 2);

  // The re-check's answer counts from when it was asked (4.5 s).
  clock.Advance(3s);  // 8.1 s: 3.6 s old
  EXPECT_TRUE(c.Live(ctx, "abc"));
  EXPECT_EQ(svc.Asks(), 2);
}

TEST_F(Recheck, KnownTellsOnlyKeptAnswersAndNeverAsksOrWaits) {
  EXPECT_EQ(c.Known("abc"), true);
  EXPECT_EQ(c.Known("other"), std::nullopt);
  EXPECT_EQ(c.Known("not an id"), false);
  EXPECT_EQ(svc.Asks(), 1);
  // Past 4 s a use starts the one background re-check, as Live does.
  clock.Advance(4500ms);
  EXPECT_EQ(c.Known("abc"), true);
  svc.WaitForAsks(2);
  // Past 5 s the old answer is not used; the re-check in flight is not
  // waited for.
  clock.Advance(600ms);
  EXPECT_EQ(c.Known("abc"), std::nullopt);
  EXPECT_EQ(svc.Asks(), 2);
  svc.Release(2);
  EXPECT_TRUE(c.Live(ctx, "abc"));  // the re-check's answer, asked at 4.5 s
  EXPECT_EQ(c.Known("abc"), true);
  EXPECT_EQ(svc.Asks(), 2);
}

TEST_F(Recheck, BackgroundRecheckThatFindsTheSessionGoneRefusesTheNextCheck) {
  {
    std::lock_guard lk(svc.mu);
    svc.live = false;  // logged out
  }
  clock.Advance(4100ms);
  EXPECT_TRUE(c.Live(ctx, "abc"));  // still within the cache time
  svc.Release(100);  // this and later asks answer at once
  // Once the re-check has landed, its refusal is the next answer, without
  // asking again.
  bool live = true;
  for (int i = 0; i < 400 && live; ++i) {
    live = c.Live(ctx, "abc");
    if (live) std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(live);
  EXPECT_EQ(svc.Asks(), 2);
  // A refusal is not kept: the next check asks.
  int before = svc.Asks();
  EXPECT_FALSE(c.Live(ctx, "abc"));
  EXPECT_EQ(svc.Asks(), before + 1);
}

}  // namespace
}  // namespace tl::httpapi
