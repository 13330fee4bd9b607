#include "httpapi/body_budget.h"

#include <algorithm>
#include <vector>

namespace tl::httpapi {

BodyBudget::Hold& BodyBudget::Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    Reset();
    budget_ = std::move(o.budget_);
    n_ = o.n_;
    o.n_ = 0;
  }
  return *this;
}

void BodyBudget::Hold::Reset() {
  if (budget_ && n_) budget_->Release(n_);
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

BodyBudget::Outcome BodyBudget::ReserveOrWait(size_t n, std::function<void()> wake) {
  std::lock_guard lk(mu_);
  // Checked and registered under one lock, so a release in between cannot
  // be missed.
  if (n <= capacity_ - held_) {
    held_ += n;
    peak_ = std::max(peak_, held_);
    return {Hold(shared_from_this(), n), 0};
  }
  uint64_t id = ++next_id_;
  waiters_.emplace(id, std::move(wake));
  return {std::nullopt, id};
}

void BodyBudget::CancelWait(uint64_t id) {
  std::lock_guard lk(mu_);
  waiters_.erase(id);
}

void BodyBudget::Release(size_t n) {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lk(mu_);
    held_ -= std::min(n, held_);
    // Every waiter tries again: a small body may fit where a large one
    // does not.
    for (auto& [id, fn] : waiters_) wake.push_back(std::move(fn));
    waiters_.clear();
  }
  for (auto& fn : wake) fn();
}

}  // namespace tl::httpapi
