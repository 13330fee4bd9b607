// The bytes of request bodies a process holds at once. Each body reserves
// its whole size before any of it is read (all or nothing), so many large
// uploads at once wait for room instead of driving the process out of
// memory; a body never grows past its reservation.
//
//   auto budget = std::make_shared<BodyBudget>(64u << 20);
//   auto got = budget->ReserveOrWait(n, wake);
//   if (got.hold) { ... read n bytes ... }  // given back when the hold goes
//   else { ... }  // wake runs once room was freed: try again (or CancelWait)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tl::httpapi {

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  static constexpr size_t kDefaultCapacity = 64u << 20;

  // Bytes reserved, given back when it is destroyed.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept : budget_(std::move(o.budget_)), n_(o.n_) { o.n_ = 0; }
    Hold& operator=(Hold&& o) noexcept;
    Hold(const Hold&) = delete;
    ~Hold() { Reset(); }
    size_t bytes() const { return n_; }
    void Reset();

   private:
    friend class BodyBudget;
    Hold(std::shared_ptr<BodyBudget> b, size_t n) : budget_(std::move(b)), n_(n) {}
    std::shared_ptr<BodyBudget> budget_;
    size_t n_ = 0;
  };

  explicit BodyBudget(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  size_t capacity() const { return capacity_; }
  // Bytes reserved now, and the most ever reserved at once.
  size_t held() const;
  size_t peak() const;

  // Reserves n bytes (n above capacity() never fits), or, when there is no
  // room, keeps wake to be called once after some room is freed (on the
  // freeing thread, without the budget's lock); the caller then tries
  // again. Nothing is reserved while waiting. The id cancels the wait.
  struct Outcome {
    std::optional<Hold> hold;
    uint64_t wait_id = 0;
  };
  Outcome ReserveOrWait(size_t n, std::function<void()> wake);
  void CancelWait(uint64_t id);

 private:
  void Release(size_t n);

  const size_t capacity_;
  mutable std::mutex mu_;  // guards everything below
  size_t held_ = 0;
  size_t peak_ = 0;
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::function<void()>> waiters_;
};

}  // namespace tl::httpapi
