/*
 * Keeps the controller's shared flags under one mutex. Each mark sets its change flag and claims
 * the running slot. Drain hands both flags over and, when neither was set, frees the slot under
 * the same lock, so a later mark always starts a new worker.
 */
#include "dhns/recovery_state.h"

#include <utility>

namespace tl::dhns {

// std::exchange yields the old value, so only the first claimer since running was cleared gets
// true.
bool State::StartLocked() { return !std::exchange(running_, true); }

bool State::MarkIfaceChange() {
  std::lock_guard lk(mu_);
  iface_change_ = true;
  return StartLocked();
}

State::Marked State::MarkDHCPValid(const Lease& lease) {
  std::lock_guard lk(mu_);
  last_dhcp_ = lease;
  dhcp_change_ = true;
  Marked m;
  m.waiter = std::exchange(dhcp_waiter_, nullptr);
  m.start = StartLocked();
  return m;
}

State::Drained State::Drain() {
  std::lock_guard lk(mu_);
  Drained d{.iface_change = std::exchange(iface_change_, false),
            .dhcp_change = std::exchange(dhcp_change_, false),
            .last_dhcp = last_dhcp_};
  if (!d.iface_change && !d.dhcp_change) running_ = false;
  return d;
}

void State::Finish() {
  std::lock_guard lk(mu_);
  running_ = false;
}

bool State::RegisterDHCPWaiter(DhcpWaiter waiter) {
  std::lock_guard lk(mu_);
  if (dhcp_waiter_) return false;
  dhcp_waiter_ = std::move(waiter);
  return true;
}

void State::ClearDHCPWaiter() {
  std::lock_guard lk(mu_);
  dhcp_waiter_ = nullptr;
}

void State::ResetDHCP() {
  std::lock_guard lk(mu_);
  last_dhcp_.reset();
  dhcp_change_ = false;
}

}  // namespace tl::dhns
