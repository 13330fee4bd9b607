// The default group policy applier: turns one device's effective group policy
// into its real configuration through the per-device modules, one aspect at
// a time (access and speed through the device policy module, the internet
// path through the device network policy module, the quota through the
// traffic insights module).
//
//   defaultGroupPolicyApplier applier(policy, route, insights);
//   Status s = applier.Apply(ctx, effective);  // "access ...; internet path ..." on failures
//
// Each managed aspect is applied on its own, in the order access, speed,
// route, quota; the failures are joined with "; " in that order. It takes no
// lock of its own: the group module calls it under its mutex, and each
// module takes its own (so no caller may hold the insights' mutex while a
// quota is applied).
#pragma once

#include <memory>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/device_groups.h"
#include "ports/device_policy.h"

namespace tl::traffic {
class TrafficInsightsModule;
}

namespace tl::devicepolicy {

// The device network policy module as the route aspect uses it: assigns the
// device's internet path to a target, keeping its address reservation.
class groupRoutePort {
 public:
  virtual ~groupRoutePort() = default;
  virtual Status AssignPath(const Context& ctx, std::string_view device_id, std::string_view target_id) = 0;
};

class DeviceNetworkPolicyModule;

// The route port over the device network policy module (null for none): the
// device's policy read first, then applied with its reservation as shown (so
// only the path changes) against the version it was read at. A failed read
// or a refusal without message reads "internet path apply failed".
std::shared_ptr<groupRoutePort> networkPolicyRoutePort(std::shared_ptr<DeviceNetworkPolicyModule> network);

class defaultGroupPolicyApplier final : public groupPolicyApplier {
 public:
  // Any of the three may be null: its aspects then fail as unavailable.
  defaultGroupPolicyApplier(std::shared_ptr<ports::DevicePolicyPort> policy, std::shared_ptr<groupRoutePort> route,
                            std::shared_ptr<traffic::TrafficInsightsModule> traffic);

  // "invalid effective group policy" for an empty device id. Inside a group
  // batch (a collector in the context) a quota is only collected.
  Status Apply(const Context& ctx, const EffectiveGroupPolicy& policy) override;
  // Called under the group module's mutex, like Apply.
  void AttachTrafficInsights(std::shared_ptr<traffic::TrafficInsightsModule> traffic) override;

 private:
  const std::shared_ptr<ports::DevicePolicyPort> policy_;
  const std::shared_ptr<groupRoutePort> route_;
  std::shared_ptr<traffic::TrafficInsightsModule> traffic_;  // guarded by the group module's mutex
};

// The module with the default applier over the given modules (any may be
// null) on the one group store object.
std::shared_ptr<DeviceGroupModule> newDefaultDeviceGroupModuleWithStore(
    policystore::DeviceGroupStore* store, std::shared_ptr<ports::DevicePolicyPort> policy,
    std::shared_ptr<groupRoutePort> route, std::shared_ptr<traffic::TrafficInsightsModule> traffic,
    DeviceGroupModuleOptions opts = {});

}  // namespace tl::devicepolicy
