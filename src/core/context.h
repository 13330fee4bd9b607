// Cancellation, deadline and typed values carried through a call, after the
// platform's request context: a child ends when its parent ends, at its
// deadline, or when cancelled. Copies share one state.
//
// Values are keyed by a key type that names the value's type:
//   struct groupBatchContextKey { using Value = groupBatchAccumulator; };
//   Context batch = Context::WithValue<groupBatchContextKey>(ctx, acc);
//   if (groupBatchAccumulator* a = batch.Value<groupBatchContextKey>()) ...
// A lookup walks from the child to the root; the nearest value wins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "core/clock.h"
#include "core/error.h"

namespace tl {

class Context {
 public:
  // Never ends.
  static Context Background();
  // A child that ends when Cancel() is called on it or the parent ends.
  static Context WithCancel(const Context& parent);
  static Context WithTimeout(const Context& parent, MonoTime::duration d);
  static Context WithDeadline(const Context& parent, MonoTime t);
  // A child that carries v under Key (and ends with its parent).
  template <class Key>
  static Context WithValue(const Context& parent, std::shared_ptr<typename Key::Value> v) {
    return WithErasedValue(parent, KeyId<Key>(), std::move(v));
  }
  // The value nearest to this context under Key, or nullptr. The pointer
  // lives as long as any context that carries it.
  template <class Key>
  typename Key::Value* Value() const {
    return static_cast<typename Key::Value*>(FindValue(KeyId<Key>()));
  }

  void Cancel() const;
  bool Done() const;
  // "context canceled" or "context deadline exceeded" once done.
  std::optional<Error> Err() const;
  std::optional<MonoTime> Deadline() const;
  std::stop_token Token() const;

  // Sleeps until d passed (true) or the context ended (false).
  bool SleepFor(MonoTime::duration d) const;

  // Waits on cv until pred holds (true) or the context ends (false).
  template <class Lock, class Pred>
  bool Wait(std::condition_variable_any& cv, Lock& lock, Pred pred) const {
    auto tok = Token();
    if (auto dl = Deadline()) return cv.wait_until(lock, tok, *dl, pred);
    return cv.wait(lock, tok, pred);
  }

 private:
  template <class Key>
  static const void* KeyId() {
    static const char id = 0;
    return &id;
  }
  static Context WithErasedValue(const Context& parent, const void* key, std::shared_ptr<void> v);
  void* FindValue(const void* key) const;

  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace tl
