// Device restriction steps that run nothing: the writers work in the
// directory given, each commit-and-announce and firewall restart is recorded
// and answers success (or what its hook says).
//
//   auto restrictions = std::make_shared<tl::fakes::FakeDeviceRestrictions>(dir.path());
//   ... store or provider over restrictions ...
//   EXPECT_THAT(restrictions->Applied(), ElementsAre(ElementsAre("eqos")));
//
// Set the hooks before use; the records may be read from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "policystore/device_restriction.h"

namespace tl::fakes {

class FakeDeviceRestrictions final : public policystore::DeviceRestrictionSystem {
 public:
  explicit FakeDeviceRestrictions(std::string dir) : dir_(std::move(dir)) {}

  std::function<Status(const Context& ctx, const std::vector<std::string>& packages)> on_apply;
  std::function<Status(const Context& ctx)> on_restart;

  // The packages of each ApplyConfigs, in call order.
  std::vector<std::vector<std::string>> Applied() const {
    std::lock_guard l(mu_);
    return applied_;
  }
  int Restarts() const {
    std::lock_guard l(mu_);
    return restarts_;
  }

  std::string ConfigDir() override { return dir_; }
  Status ApplyConfigs(const Context& ctx, const std::vector<std::string>& packages) override {
    {
      std::lock_guard l(mu_);
      applied_.push_back(packages);
    }
    return on_apply ? on_apply(ctx, packages) : Ok();
  }
  Status RestartFirewall(const Context& ctx) override {
    {
      std::lock_guard l(mu_);
      ++restarts_;
    }
    return on_restart ? on_restart(ctx) : Ok();
  }

 private:
  const std::string dir_;
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> applied_;
  int restarts_ = 0;
};

}  // namespace tl::fakes
