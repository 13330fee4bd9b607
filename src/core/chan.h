// Small bounded queues with a close, a one-shot signal, and a wait on several
// of them at once. Tasks that hand work to each other through these need no
// condition variables of their own, and a queue's capacity is exactly the
// number of items it holds before a sender waits.
//
//   BoundedQueue<Msg> out(8);
//   Signal stop;
//   // sender: waits while full; false once out is closed or stop is raised
//   if (!out.Push(msg, &stop)) ...
//   // receiver taking from whichever is ready first:
//   WaitAny({&out, &pongs, &stop}, [&] {
//     if (stop.raised()) return true;
//     if (auto m = out.TryPop()) { Send(*m); return true; }
//     return pongs.TryPop().has_value() && SendPong();
//   });
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tl {

namespace chan_detail {
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
};
}  // namespace chan_detail

// Something WaitAny can wait on: it wakes its waiters after each change.
class Waitable {
 public:
  Waitable() = default;
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  void Watch(chan_detail::Waiter* w) {
    std::lock_guard lk(watch_mu_);
    watchers_.push_back(w);
  }
  void Unwatch(chan_detail::Waiter* w) {
    std::lock_guard lk(watch_mu_);
    watchers_.erase(std::find(watchers_.begin(), watchers_.end(), w));
  }

 protected:
  ~Waitable() = default;
  // Call without holding the object's own lock.
  void Changed() {
    std::lock_guard lk(watch_mu_);
    for (chan_detail::Waiter* w : watchers_) {
      std::lock_guard wl(w->mu);
      w->woken = true;
      w->cv.notify_all();
    }
  }

 private:
  std::mutex watch_mu_;
  std::vector<chan_detail::Waiter*> watchers_;
};

using WaitClock = std::chrono::steady_clock;

// Calls attempt until it returns true, waiting between calls until one of
// sources changes. attempt must not block. Returns false when the deadline
// passed first (after one last attempt).
inline bool WaitAny(std::initializer_list<Waitable*> sources, const std::function<bool()>& attempt,
                    std::optional<WaitClock::time_point> deadline = std::nullopt) {
  chan_detail::Waiter w;
  for (Waitable* s : sources) s->Watch(&w);
  bool done = false;
  for (;;) {
    {
      std::lock_guard lk(w.mu);
      w.woken = false;
    }
    if (attempt()) {
      done = true;
      break;
    }
    std::unique_lock lk(w.mu);
    if (deadline) {
      if (!w.cv.wait_until(lk, *deadline, [&] { return w.woken; })) {
        lk.unlock();
        done = attempt();
        break;
      }
    } else {
      w.cv.wait(lk, [&] { return w.woken; });
    }
  }
  for (Waitable* s : sources) s->Unwatch(&w);
  return done;
}

// Raised at most once; stays raised. Like closing a channel that carries no
// values.
class Signal : public Waitable {
 public:
  // True for the call that raised it.
  bool Raise() {
    {
      std::lock_guard lk(mu_);
      if (raised_) return false;
      raised_ = true;
    }
    Changed();
    return true;
  }
  bool raised() const {
    std::lock_guard lk(mu_);
    return raised_;
  }
  // True when raised before the deadline.
  bool WaitUntil(WaitClock::time_point deadline) {
    return WaitAny({this}, [this] { return raised(); }, deadline);
  }
  bool WaitFor(WaitClock::duration d) { return WaitUntil(WaitClock::now() + d); }
  void Wait() { WaitAny({this}, [this] { return raised(); }); }

 private:
  mutable std::mutex mu_;
  bool raised_ = false;
};

// A FIFO of at most `capacity` items (at least one). Once closed, pushes
// fail and pops drain what is left, then report the close.
template <class T>
class BoundedQueue : public Waitable {
 public:
  explicit BoundedQueue(size_t capacity) : cap_(std::max<size_t>(capacity, 1)) {}

  enum class PushResult { kOk, kFull, kClosed };
  // On kFull and kClosed v is left with the caller.
  PushResult TryPush(T& v) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return PushResult::kClosed;
      if (items_.size() >= cap_) return PushResult::kFull;
      items_.push_back(std::move(v));
    }
    Changed();
    return PushResult::kOk;
  }
  // Waits while full. False (v dropped) when the queue is closed, stop is
  // raised or the deadline passes first.
  bool Push(T v, Signal* stop = nullptr, std::optional<WaitClock::time_point> deadline = std::nullopt) {
    bool ok = false;
    auto attempt = [&] {
      if (stop && stop->raised()) return true;
      PushResult r = TryPush(v);
      ok = r == PushResult::kOk;
      return r != PushResult::kFull;
    };
    if (stop) {
      WaitAny({this, stop}, attempt, deadline);
    } else {
      WaitAny({this}, attempt, deadline);
    }
    return ok;
  }

  std::optional<T> TryPop() {
    std::optional<T> v;
    {
      std::lock_guard lk(mu_);
      if (items_.empty()) return std::nullopt;
      v.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    Changed();
    return v;
  }
  // Waits for an item. nullopt once the queue is closed and empty, or when
  // stop is raised or the deadline passes first.
  std::optional<T> Pop(Signal* stop = nullptr, std::optional<WaitClock::time_point> deadline = std::nullopt) {
    std::optional<T> v;
    auto attempt = [&] {
      if (stop && stop->raised()) return true;
      v = TryPop();
      return v.has_value() || closed();
    };
    if (stop) {
      WaitAny({this, stop}, attempt, deadline);
    } else {
      WaitAny({this}, attempt, deadline);
    }
    return v;
  }

  void Close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    Changed();
  }
  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  size_t size() const {
    std::lock_guard lk(mu_);
    return items_.size();
  }
  size_t capacity() const { return cap_; }

 private:
  const size_t cap_;
  mutable std::mutex mu_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace tl
