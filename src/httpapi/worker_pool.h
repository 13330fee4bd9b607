// Threads for request handlers. A handler may block for seconds (a ubus call,
// a shell script), so a task never waits for a busy thread: an idle thread
// takes it or a new one starts, up to the limit; threads idle longer than the
// idle time end. Beyond the limit tasks queue.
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

class WorkerPool {
 public:
  WorkerPool(size_t max_threads, std::chrono::milliseconds idle);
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
  const std::chrono::milliseconds idle_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::list<std::jthread> running_;
  // Threads that ended on idle; joined by the next Submit or the destructor.
  std::list<std::jthread> finished_;
  size_t idle_count_ = 0;
  bool stopping_ = false;
};

}  // namespace tl::httpapi
