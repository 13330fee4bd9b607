/*
 * Records each namespace call as a text line, logs it, keeps the most recent ones, and answers
 * false.
 */
#include "dhns/namespace_port.h"

namespace tl::dhns {

bool RecordingNamespacePort::DhnsSetupNetwork(const Context&, const DhnsStatic& a) {
  Record("dhnsSetupNetwork " + a.ip + " " + a.mask + " " + a.gateway + (a.network_check ? " check" : ""));
  return false;
}

std::vector<std::string> RecordingNamespacePort::Calls() const {
  std::lock_guard lk(mu_);
  return {calls_.begin(), calls_.end()};
}

void RecordingNamespacePort::Record(std::string call) {
  // The line is logged before the lock is taken.
  if (log_) log_->Debugln("namespace step skipped:", call);
  std::lock_guard lk(mu_);
  calls_.push_back(std::move(call));
  // Only the newest kKept calls remain; the oldest is dropped first.
  if (calls_.size() > kKept) calls_.pop_front();
}

}  // namespace tl::dhns
