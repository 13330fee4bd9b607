#include "httpapi/body_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tl::httpapi {

BodyBudget::Hold& BodyBudget::Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    Reset();
    budget_ = std::move(o.budget_);
    id_ = o.id_;
    n_ = o.n_;
    o.n_ = 0;
  }
  return *this;
}

void BodyBudget::Hold::Settle() {
  if (budget_) budget_->Settle(id_);
}

void BodyBudget::Hold::Reset() {
  if (budget_) budget_->Release(id_);
  budget_.reset();
  n_ = 0;
}

size_t BodyBudget::held() const {
  std::lock_guard lk(mu_);
  return held_;
}

size_t BodyBudget::peak() const {
  std::lock_guard lk(mu_);
  return peak_;
}

bool BodyBudget::Safe(uint64_t id, const Body& b) const {
  size_t held = held_ + b.held, held_peers = held_peers_ + (b.own ? 0 : b.held);
  // What each body still needs and what it gives back once complete.
  std::vector<std::pair<size_t, size_t>> own, peers;
  auto add = [&](const Body& x) { (x.own ? own : peers).emplace_back(x.claim - std::min(x.claim, x.held), x.held); };
  for (const auto& [k, x] : bodies_) {
    if (k == id) {
      held -= x.held;
      if (!x.own) held_peers -= x.held;
      continue;
    }
    add(x);
  }
  add(b);
  if (held > capacity_ || held_peers > Limit(false)) return false;
  size_t free = capacity_ - held, free_peers = Limit(false) - held_peers;
  std::sort(own.begin(), own.end());
  std::sort(peers.begin(), peers.end());
  // Completing a body only frees room, so taking the smallest need of each
  // side first finds an order whenever there is one.
  size_t i = 0, j = 0;
  for (bool progress = true; progress;) {
    progress = false;
    for (; i < own.size() && own[i].first <= free; ++i, progress = true) free += own[i].second;
    for (; j < peers.size() && peers[j].first <= std::min(free, free_peers); ++j, progress = true) {
      free += peers[j].second;
      free_peers += peers[j].second;
    }
  }
  return i == own.size() && j == peers.size();
}

uint64_t BodyBudget::Grow(Hold& h, Want w) {
  std::lock_guard lk(mu_);
  Body b;
  if (h.budget_) {
    auto it = bodies_.find(h.id_);
    if (it != bodies_.end()) b = it->second;
  } else {
    b.own = w.own;
  }
  b.held += w.n;
  b.claim = std::max(w.claim, b.held);
  // Checked and registered under one lock, so a release in between cannot
  // be missed.
  if (!Safe(h.budget_ ? h.id_ : 0, b)) {
    uint64_t id = ++next_id_;
    waiters_.emplace(id, std::move(w.wake));
    return id;
  }
  if (!h.budget_) {
    h.budget_ = shared_from_this();
    h.id_ = ++next_id_;
  }
  bodies_[h.id_] = b;
  held_ += w.n;
  if (!b.own) held_peers_ += w.n;
  peak_ = std::max(peak_, held_);
  h.n_ = b.held;
  return 0;
}

void BodyBudget::CancelWait(uint64_t id) {
  std::lock_guard lk(mu_);
  waiters_.erase(id);
}

void BodyBudget::WakeAll(std::unique_lock<std::mutex>& lk) {
  // Every waiter tries again: a small body may fit where a large one does
  // not.
  std::vector<std::function<void()>> wake;
  for (auto& [id, fn] : waiters_) wake.push_back(std::move(fn));
  waiters_.clear();
  lk.unlock();
  for (auto& fn : wake) {
    if (fn) fn();
  }
}

void BodyBudget::Settle(uint64_t id) {
  std::unique_lock lk(mu_);
  auto it = bodies_.find(id);
  if (it == bodies_.end() || it->second.claim == it->second.held) return;
  it->second.claim = it->second.held;
  WakeAll(lk);
}

void BodyBudget::Release(uint64_t id) {
  std::unique_lock lk(mu_);
  auto it = bodies_.find(id);
  if (it == bodies_.end()) return;
  held_ -= std::min(it->second.held, held_);
  if (!it->second.own) held_peers_ -= std::min(it->second.held, held_peers_);
  bodies_.erase(it);
  WakeAll(lk);
}

}  // namespace tl::httpapi
