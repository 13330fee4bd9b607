// The bytes of request bodies a process holds at once. A body takes room as
// its bytes arrive, never for bytes only promised, so a peer that announces
// a large body and sends nothing holds nothing; many large uploads at once
// wait for room instead of driving the process out of memory.
//
// A share of the budget can be kept for the router's own processes (the
// unix socket): network peers never take it, so they cannot stall a hook.
//
// Bodies take room while others hold theirs, so they could end up all
// waiting for each other. Room is therefore given only while every body
// holding some can still be completed in some order with what the others
// would free (each body says how large it may grow): at least one body can
// always go on, and a peer that stops sending loses its room with its
// connection.
//
//   auto budget = std::make_shared<BodyBudget>(64u << 20, 16u << 20);
//   BodyBudget::Hold hold;  // one per body, given back when it goes
//   uint64_t wait = budget->Grow(hold, {.n = more, .claim = whole, .wake = ...});
//   if (wait == 0) { ... the room is held ... }
//   else { ... }  // wake runs once room was freed: try again (or CancelWait)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tl::httpapi {

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  static constexpr size_t kDefaultCapacity = 64u << 20;
  // What serve keeps of its budget for its own processes.
  static constexpr size_t kOwnShare = 16u << 20;

  // The room of one body, given back when it is destroyed.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept : budget_(std::move(o.budget_)), id_(o.id_), n_(o.n_) { o.n_ = 0; }
    Hold& operator=(Hold&& o) noexcept;
    Hold(const Hold&) = delete;
    ~Hold() { Reset(); }
    size_t bytes() const { return n_; }
    // The body is complete: it asks for no more room.
    void Settle();
    void Reset();

   private:
    friend class BodyBudget;
    std::shared_ptr<BodyBudget> budget_;
    uint64_t id_ = 0;
    size_t n_ = 0;
  };

  // own_share: bytes only the own processes' bodies may take.
  explicit BodyBudget(size_t capacity = kDefaultCapacity, size_t own_share = 0)
      : capacity_(capacity), own_share_(own_share < capacity ? own_share : capacity) {}

  size_t capacity() const { return capacity_; }
  // The largest body one side can ever hold.
  size_t Limit(bool own) const { return own ? capacity_ : capacity_ - own_share_; }
  // Bytes held now, and the most ever held at once.
  size_t held() const;
  size_t peak() const;

  struct Want {
    size_t n = 0;      // bytes more
    size_t claim = 0;  // the most the body may hold in all (within Limit)
    bool own = false;  // may take the own processes' share
    // Called once after some room was freed or a body settled (on that
    // thread, without the budget's lock); the asker then tries again.
    std::function<void()> wake;
  };
  // Adds w.n bytes to the body's hold and returns 0, or, when that does not
  // fit now, keeps w.wake and returns the wait's id (CancelWait ends it);
  // nothing more is held while waiting. The first room a hold gets makes it
  // the body's: one hold per body, of one side.
  uint64_t Grow(Hold& h, Want w);
  void CancelWait(uint64_t id);

 private:
  struct Body {
    size_t held = 0, claim = 0;
    bool own = false;
  };
  // Whether every body could still be completed, with `b` holding `held`.
  bool Safe(uint64_t id, const Body& b) const;
  void Release(uint64_t id);
  void Settle(uint64_t id);
  void WakeAll(std::unique_lock<std::mutex>& lk);

  const size_t capacity_, own_share_;
  mutable std::mutex mu_;  // guards everything below
  size_t held_ = 0;
  size_t held_peers_ = 0;  // of held_, by bodies that may not take the share
  size_t peak_ = 0;
  uint64_t next_id_ = 0;
  std::map<uint64_t, Body> bodies_;  // those holding room
  std::map<uint64_t, std::function<void()>> waiters_;
};

}  // namespace tl::httpapi
