// The group batch's default steps: the policystore batch writers, and the
// commits, announcements and firewall restart of the device restriction
// steps.
#include <algorithm>

#include "devicepolicy/device_policy.h"
#include "devicepolicy/device_policy_store.h"
#include "devicepolicy/group_applier.h"
#include "policystore/device_restriction.h"
#include "ports/command_runner.h"

namespace tl::devicepolicy {
namespace {

// Adapts a DeviceRestrictionSystem to the group batch's system port. The config directory, the
// config apply and the firewall restart come from the restriction system. The two batch writers
// call the policystore batch functions at whatever directory they are handed.
class SystemGroupBatch final : public groupBatchSystem {
 public:
  explicit SystemGroupBatch(std::shared_ptr<policystore::DeviceRestrictionSystem> restrictions)
      : restrictions_(std::move(restrictions)) {}

  std::string ConfigDir() override { return restrictions_->ConfigDir(); }
  Status WriteAccess(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes) override {
    return policystore::writeDeviceAccessPolicyBatchAt(dir, changes);
  }
  Status WriteSpeed(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes) override {
    return policystore::writeDeviceSpeedPolicyBatchAt(dir, changes);
  }
  // Every listed package's configs are applied first, and a failure there returns before any
  // restart. The firewall is restarted only when "firewall" is among the packages, so a batch that
  // touched only dhcp is reloaded without a firewall restart.
  Status ReloadServices(const Context& ctx, const std::vector<std::string>& packages) override {
    if (Status s = restrictions_->ApplyConfigs(ctx, packages); !s) return s;
    if (std::find(packages.begin(), packages.end(), "firewall") == packages.end()) return Ok();
    return restrictions_->RestartFirewall(ctx);
  }

 private:
  // May be the very object the device policy store holds (see SystemGroupBatchPorts), so the batch
  // and the store share one restriction system.
  const std::shared_ptr<policystore::DeviceRestrictionSystem> restrictions_;
};

}  // namespace

std::shared_ptr<groupBatchSystem> NewSystemGroupBatchSystem(
    std::shared_ptr<policystore::DeviceRestrictionSystem> restrictions) {
  return std::make_shared<SystemGroupBatch>(std::move(restrictions));
}

groupBatchPorts SystemGroupBatchPorts(const std::shared_ptr<ports::DevicePolicyPort>& policy,
                                      std::shared_ptr<dhcp::DhcpWritePort> dhcp_write) {
  // The batch writes where the device policy store snapshots and restores.
  std::shared_ptr<policystore::DeviceRestrictionSystem> restrictions;
  // The store's restriction system is used only when the port is a DevicePolicyModule whose store
  // is a systemDevicePolicyStore; any other port or store leaves restrictions null and falls
  // through to a fresh system below.
  if (auto module = std::dynamic_pointer_cast<DevicePolicyModule>(policy)) {
    if (auto* store = dynamic_cast<systemDevicePolicyStore*>(module->store().get())) {
      restrictions = store->Restrictions();
    }
  }
  if (!restrictions) restrictions = policystore::NewSystemDeviceRestrictionSystem();
  // A DHCP write port passed in is kept; a null one is replaced by the system port on a new
  // command runner.
  if (!dhcp_write) dhcp_write = dhcp::NewSystemDhcpWritePort(ports::NewSystemCommandRunner());
  return {.system = NewSystemGroupBatchSystem(std::move(restrictions)), .dhcp_write = std::move(dhcp_write)};
}

}  // namespace tl::devicepolicy
