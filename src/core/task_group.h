// Background tasks a module starts and must not outlive: each runs on its
// own thread; finished ones are forgotten when the next starts, and Wait
// joins whatever is left (the owner first tells them to end).
//
//   TaskGroup tasks;                 // a member, declared after what tasks use
//   tasks.Go([this] { Work(); });
//   stop.Raise(); tasks.Wait();      // or let the destructor wait
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tl {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  template <class F>
  void Go(F f) {
    std::lock_guard lk(mu_);
    tasks_.remove_if([](const Task& t) { return t.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({std::jthread([f = std::move(f), done]() mutable {
                        f();
                        done->store(true);
                      }),
                      done});
  }

  // Joins every task started so far. Tasks may start further tasks while it
  // waits; those are joined too. Not from inside a task of the group.
  void Wait() {
    for (;;) {
      std::list<Task> all;
      {
        std::lock_guard lk(mu_);
        if (tasks_.empty()) return;
        all.swap(tasks_);
      }
      all.clear();  // joins
    }
  }

 private:
  struct Task {
    std::jthread t;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace tl
