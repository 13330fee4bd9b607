#include "httpapi/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tl::httpapi {
namespace {

using namespace std::chrono_literals;

// Tasks that block until the test opens the gate.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int inside = 0;
  std::function<void()> Task() {
    return [this] {
      std::unique_lock lk(mu);
      ++inside;
      cv.notify_all();
      cv.wait_for(lk, 10s, [&] { return open; });
    };
  }
  bool WaitInside(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return inside >= n; });
  }
  void Open() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

bool Eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST(WorkerPool, BurstGrowsBeyondTheCoreAndShrinksBackToIt) {
  std::atomic<int> trims{0};
  WorkerPool pool({.max_threads = 8, .core_threads = 2, .idle = 50ms, .on_shrunk = [&] { ++trims; }});
  Gate gate;
  // Blocked tasks never wait for each other: each gets a thread.
  for (int i = 0; i < 6; ++i) pool.Submit(gate.Task());
  ASSERT_TRUE(gate.WaitInside(6));
  EXPECT_EQ(pool.threads(), 6u);
  gate.Open();
  // After the idle time only the core is left, and the heap was trimmed once.
  EXPECT_TRUE(Eventually([&] { return pool.threads() == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pool.threads(), 2u);
  EXPECT_EQ(trims.load(), 1);

  // The warm core takes the next tasks without starting threads.
  std::atomic<int> done{0};
  for (int i = 0; i < 2; ++i) pool.Submit([&] { ++done; });
  EXPECT_TRUE(Eventually([&] { return done == 2; }));
  EXPECT_EQ(pool.threads(), 2u);
}

TEST(WorkerPool, TasksBeyondTheLimitQueueAndAllRun) {
  WorkerPool pool({.max_threads = 3, .core_threads = 1, .idle = 50ms, .on_shrunk = [] {}});
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) pool.Submit(gate.Task());
  ASSERT_TRUE(gate.WaitInside(3));
  for (int i = 0; i < 5; ++i) pool.Submit([&] { ++done; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool.threads(), 3u);
  EXPECT_EQ(done.load(), 0);
  gate.Open();
  EXPECT_TRUE(Eventually([&] { return done == 5; }));
  EXPECT_TRUE(Eventually([&] { return pool.threads() == 1; }));
}

}  // namespace
}  // namespace tl::httpapi
