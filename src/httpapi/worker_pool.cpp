#include "httpapi/worker_pool.h"

#include <malloc.h>

#include <algorithm>

namespace tl::httpapi {

size_t DefaultCoreThreads() { return 2 * std::max(1u, std::thread::hardware_concurrency()); }

WorkerPool::WorkerPool(WorkerPoolOptions o)
    : max_(std::max<size_t>(1, o.max_threads)),
      core_(std::min(o.core_threads, max_)),
      idle_(o.idle),
      on_shrunk_(o.on_shrunk ? std::move(o.on_shrunk) : std::function<void()>([] { ::malloc_trim(0); })) {}

WorkerPool::~WorkerPool() {
  std::list<std::jthread> all;
  {
    std::unique_lock lk(mu_);
    stopping_ = true;
    cv_.notify_all();
    // Threads move themselves to finished_ as they end.
    cv_.wait(lk, [&] { return running_.empty(); });
    all.swap(finished_);
  }
  all.clear();  // joins
}

size_t WorkerPool::threads() const {
  std::lock_guard lk(mu_);
  return running_.size();
}

void WorkerPool::Submit(std::function<void()> task) {
  std::list<std::jthread> reap;
  {
    std::lock_guard lk(mu_);
    reap.swap(finished_);
    tasks_.push_back(std::move(task));
    if (idle_count_ >= tasks_.size() || running_.size() >= max_) {
      cv_.notify_one();
    } else {
      running_.emplace_front();
      auto it = running_.begin();
      *it = std::jthread([this, it] { Loop(it); });
    }
  }
  reap.clear();  // joins threads that already ended, outside the lock
}

void WorkerPool::Loop(std::list<std::jthread>::iterator self) {
  std::unique_lock lk(mu_);
  bool shrunk = false;
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) break;
      ++idle_count_;
      bool got = cv_.wait_for(lk, idle_, [&] { return !tasks_.empty() || stopping_; });
      --idle_count_;
      // Idle past the limit: only threads beyond the core leave.
      if (!got && running_.size() > core_) {
        shrunk = running_.size() == core_ + 1;
        break;
      }
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lk.unlock();
    try {
      task();
    } catch (...) {
      // The server's tasks catch their own; nothing may end a pool thread.
    }
    task = nullptr;  // destroy captures outside the lock
    lk.lock();
  }
  // Joins the threads that ended before this one: an ended thread's stack
  // stays mapped until it is joined, and after a burst no Submit may come
  // for a long time. This thread is joined by a later one, the next Submit
  // or the destructor.
  std::list<std::jthread> reap;
  reap.swap(finished_);
  finished_.splice(finished_.end(), running_, self);
  const bool stopping = stopping_;
  cv_.notify_all();
  lk.unlock();
  reap.clear();
  if (shrunk && !stopping) on_shrunk_();
}

}  // namespace tl::httpapi
