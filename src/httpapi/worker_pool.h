// Threads for request handlers. A handler may block for seconds (a ubus call,
// a shell script), so a task never waits for a busy thread: an idle thread
// takes it or a new one starts, up to the limit; beyond the limit tasks
// queue. A warm core of threads never ends, so ordinary load starts no
// thread; threads beyond the core end after the idle time, and once the
// last of them has ended the freed heap is given back to the system.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace tl::httpapi {

struct WorkerPoolOptions {
  size_t max_threads = 1;
  // Threads kept however long they idle; at most max_threads.
  size_t core_threads = 0;
  std::chrono::milliseconds idle{30'000};
  // Run by the thread that ends the last thread beyond the core, outside the
  // pool's lock: gives the heap of a burst back (malloc_trim by default;
  // tests count calls).
  std::function<void()> on_shrunk;
};

// About twice the processors: enough threads for handlers that wait on a
// process, few enough to stay small.
size_t DefaultCoreThreads();

class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions o);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs the queued tasks, then joins every thread.
  ~WorkerPool();

  // Tasks must not throw; the pool catches and drops what escapes.
  void Submit(std::function<void()> task);

  size_t threads() const;

 private:
  void Loop(std::list<std::jthread>::iterator self);

  const size_t max_;
  const size_t core_;
  const std::chrono::milliseconds idle_;
  const std::function<void()> on_shrunk_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::list<std::jthread> running_;
  // Threads that ended on idle; joined by the next thread that ends, the
  // next Submit or the destructor.
  std::list<std::jthread> finished_;
  size_t idle_count_ = 0;
  bool stopping_ = false;
};

}  // namespace tl::httpapi
