// The default steps of the device access and speed rules that touch the
// system: the configuration directory, commit-and-announce and the firewall
// restart, every command checked.
#include "exec/runner.h"
#include "policystore/device_restriction.h"
#include "uci/uci.h"

namespace tl::policystore {
namespace {

class SystemDeviceRestrictions final : public DeviceRestrictionSystem {
 public:
  std::string ConfigDir() override { return deviceRestrictionConfigDir(); }
  Status ApplyConfigs(const Context& ctx, const std::vector<std::string>& packages) override {
    return applyDeviceRestrictionConfigs(ctx, packages);
  }
  Status RestartFirewall(const Context& ctx) override { return restartFirewallService(ctx); }
};

}  // namespace

std::shared_ptr<DeviceRestrictionSystem> NewSystemDeviceRestrictionSystem() {
  return std::make_shared<SystemDeviceRestrictions>();
}

std::string deviceRestrictionConfigDir() { return uci::ConfigDir(); }

Status applyDeviceRestrictionConfigs(const Context& ctx, const std::vector<std::string>& packages) {
  return exec::UciCommitAndApplyChecked(ctx, packages);
}

Status restartFirewallService(const Context& ctx) {
  // One batch that stops at a failed commit: restarting the firewall on a
  // package that was not committed would report success for a change the
  // router does not have.
  return exec::BatchRunStopOnFailure(ctx, {"uci commit firewall", "/etc/init.d/firewall restart"}, 0);
}

}  // namespace tl::policystore
