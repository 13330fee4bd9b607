/*
 * Keeps each Context's state in a shared State node that points to its parent, forming a chain up
 * to one process-wide background node. Cancellation flows down through a stop_callback each child
 * registers on its parent's token, deadlines are copied into the child and only tightened, and
 * value lookup walks the parent links. Done, Err and SleepFor compare deadlines with the steady
 * clock directly.
 */
#include "core/context.h"

#include <thread>

namespace tl {

struct Context::State {
  std::stop_source src;
  std::optional<MonoTime> deadline;
  std::shared_ptr<State> parent;  // keeps the parent's source alive
  std::optional<std::stop_callback<std::function<void()>>> link;
  const void* key = nullptr;  // set with value by WithValue only
  std::shared_ptr<void> value;
};

Context Context::Background() {
  static const std::shared_ptr<State> bg = std::make_shared<State>();
  return Context(bg);
}

Context Context::WithCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->parent = parent.s_;
  s->deadline = parent.s_->deadline;
  std::stop_source src = s->src;
  // A parent that is already stopped stops the child at once, inside this constructor; the child's
  // own Cancel never reaches the parent.
  s->link.emplace(parent.s_->src.get_token(), std::function<void()>([src]() mutable { src.request_stop(); }));
  return Context(std::move(s));
}

Context Context::WithDeadline(const Context& parent, MonoTime t) {
  Context c = WithCancel(parent);
  // Keeps the earlier deadline: a parent due in 10 s with t in 20 s leaves 10 s.
  if (!c.s_->deadline || t < *c.s_->deadline) c.s_->deadline = t;
  return c;
}

Context Context::WithErasedValue(const Context& parent, const void* key, std::shared_ptr<void> v) {
  Context c = WithCancel(parent);
  c.s_->key = key;
  c.s_->value = std::move(v);
  return c;
}

void* Context::FindValue(const void* key) const {
  // Nodes made without WithValue have a null key, which never equals a KeyId address, so they are
  // skipped.
  for (const State* s = s_.get(); s; s = s->parent.get())
    if (s->key == key) return s->value.get();
  return nullptr;
}

Context Context::WithTimeout(const Context& parent, MonoTime::duration d) {
  return WithDeadline(parent, std::chrono::steady_clock::now() + d);
}

void Context::Cancel() const {
  // The background context is shared by the whole process and never ends.
  if (s_ == Background().s_) return;
  s_->src.request_stop();
}

bool Context::Done() const {
  if (s_->src.stop_requested()) return true;
  return s_->deadline && std::chrono::steady_clock::now() >= *s_->deadline;
}

std::optional<Error> Context::Err() const {
  // A cancellation is reported as such even when the deadline passed later.
  if (s_->src.stop_requested()) return Error("context canceled");
  if (s_->deadline && std::chrono::steady_clock::now() >= *s_->deadline) return Error("context deadline exceeded");
  return std::nullopt;
}

std::optional<MonoTime> Context::Deadline() const { return s_->deadline; }

std::stop_token Context::Token() const { return s_->src.get_token(); }

bool Context::SleepFor(MonoTime::duration d) const {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  auto until = std::chrono::steady_clock::now() + d;
  bool ended;
  // With d of 5 s and a deadline 2 s away, the wait stops at the deadline and the call returns
  // false.
  if (s_->deadline && *s_->deadline < until) {
    cv.wait_until(lk, Token(), *s_->deadline, [] { return false; });
    ended = true;
  } else {
    cv.wait_until(lk, Token(), until, [] { return false; });
    ended = Token().stop_requested();
  }
  return !ended && !Done();
}

}  // namespace tl
