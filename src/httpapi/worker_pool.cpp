#include "httpapi/worker_pool.h"

namespace tl::httpapi {

WorkerPool::WorkerPool(size_t max_threads, std::chrono::milliseconds idle)
    : max_(max_threads == 0 ? 1 : max_threads), idle_(idle) {}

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
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) break;
      ++idle_count_;
      bool got = cv_.wait_for(lk, idle_, [&] { return !tasks_.empty() || stopping_; });
      --idle_count_;
      if (!got) break;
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
  finished_.splice(finished_.end(), running_, self);
  cv_.notify_all();
}

}  // namespace tl::httpapi
