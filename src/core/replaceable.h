// A swappable function value: a process step that tests replace. Replace only
// before serving starts (or in single-threaded tests); the override restores the
// previous function when it goes out of scope.
#pragma once

#include <functional>
#include <utility>

namespace tl {

template <class Sig>
class Replaceable;

template <class R, class... A>
class Replaceable<R(A...)> {
 public:
  using Fn = std::function<R(A...)>;
  explicit Replaceable(Fn fn) : fn_(std::move(fn)) {}
  Replaceable(const Replaceable&) = delete;
  Replaceable& operator=(const Replaceable&) = delete;

  R operator()(A... args) const { return fn_(std::forward<A>(args)...); }
  const Fn& get() const { return fn_; }
  void Set(Fn fn) { fn_ = std::move(fn); }

  class [[nodiscard]] Override {
   public:
    Override(Replaceable& r, Fn fn) : r_(&r), saved_(std::move(r.fn_)) { r.fn_ = std::move(fn); }
    Override(Override&& o) noexcept : r_(std::exchange(o.r_, nullptr)), saved_(std::move(o.saved_)) {}
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;
    Override& operator=(Override&&) = delete;
    ~Override() {
      if (r_) r_->fn_ = std::move(saved_);
    }

   private:
    Replaceable* r_;
    Fn saved_;
  };
  Override Replace(Fn fn) { return Override(*this, std::move(fn)); }

 private:
  Fn fn_;
};

}  // namespace tl
