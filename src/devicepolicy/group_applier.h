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
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/replaceable.h"
#include "devicepolicy/device_groups.h"
#include "devicepolicy/group_batch.h"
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
class devicePolicyStore;

// ---- the batch's steps that touch the system (replaceable in tests) ----
// All collected access changes into the firewall configuration of dir.
extern Replaceable<Status(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes)>
    groupBatchWriteAccess;
// All collected speed changes into the eqos configuration of dir.
extern Replaceable<Status(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes)>
    groupBatchWriteSpeed;
// Commits and announces each package, every command checked; then, when
// "firewall" is listed, commits the firewall again and restarts it. The
// caller holds the packages' locks.
extern Replaceable<Status(const Context& ctx, const std::vector<std::string>& packages)> groupBatchReloadServices;

// The route port over the device network policy module (null for none): the
// device's policy read first, then applied with its reservation as shown (so
// only the path changes) against the version it was read at. A failed read
// or a refusal without message reads "internet path apply failed".
std::shared_ptr<groupRoutePort> networkPolicyRoutePort(std::shared_ptr<DeviceNetworkPolicyModule> network);

// Applies a group batch as one unit when it only changes access and eqos
// speed limits: every device is checked first (preflight), the firewall and
// eqos packages are locked and snapshotted, each device's changes are
// collected (nothing written), then written, committed and the firewall
// restarted once; a failed write or reload puts both snapshots back. A batch
// that also moves internet paths or sets quotas, or whose speed limits go
// to a provider other than eqos, is applied device by device instead.
//
// Locks: the batch takes the package locks (eqos, then firewall) before its
// snapshots and holds them to its last reload or restore; the device policy
// module, seeing the collector, takes neither its mutex nor a package lock,
// so a single-device apply (module mutex, then package lock) waits for the
// batch and no change made meanwhile is erased by a restore.
class defaultGroupPolicyApplier final : public groupPolicyApplier, public groupPolicyBatchApplier {
 public:
  // Any of the three may be null: its aspects then fail as unavailable.
  // store is the device policy module's store (null: no batch, devices are
  // applied one by one).
  defaultGroupPolicyApplier(std::shared_ptr<ports::DevicePolicyPort> policy, std::shared_ptr<groupRoutePort> route,
                            std::shared_ptr<traffic::TrafficInsightsModule> traffic,
                            std::shared_ptr<devicePolicyStore> store = nullptr);

  // "invalid effective group policy" for an empty device id. Inside a group
  // batch (a collector in the context) a quota is only collected.
  Status Apply(const Context& ctx, const EffectiveGroupPolicy& policy) override;
  // Called under the group module's mutex, like Apply.
  void AttachTrafficInsights(std::shared_ptr<traffic::TrafficInsightsModule> traffic) override;
  // All or nothing (see the class comment); items in the policies' order.
  DeviceGroupBatchResult ApplyBatch(const Context& ctx, const std::vector<EffectiveGroupPolicy>& policies,
                                    SysTime now) override;
  // Whether one device's access and speed can be applied, without writing:
  // the device must be known and the managed capabilities "available".
  Status preflight(const Context& ctx, const EffectiveGroupPolicy& policy);

 private:
  // "eqos" without a rate-limit module or provider, else the provider's name.
  std::string SpeedProviderName(const Context& ctx) const;

  const std::shared_ptr<ports::DevicePolicyPort> policy_;
  const std::shared_ptr<devicePolicyStore> store_;
  const std::shared_ptr<groupRoutePort> route_;
  std::shared_ptr<traffic::TrafficInsightsModule> traffic_;  // guarded by the group module's mutex
};

// The batch refused as a whole: every item "failed" with reason.
DeviceGroupBatchResult failedGroupBatch(const std::vector<EffectiveGroupPolicy>& policies, SysTime now,
                                        const std::string& reason);
// Writes the collected access changes, then the speed changes (eqos), each
// only when there are some; the first failure is the error and leaves the
// earlier write in place. "batch accumulator unavailable" without one.
Status applyCollectedGroupBatch(const Context& ctx, const groupBatchAccumulator* acc);

// The module with the default applier over the given modules (any may be
// null) on the one group store object.
std::shared_ptr<DeviceGroupModule> newDefaultDeviceGroupModuleWithStore(
    policystore::DeviceGroupStore* store, std::shared_ptr<ports::DevicePolicyPort> policy,
    std::shared_ptr<groupRoutePort> route, std::shared_ptr<traffic::TrafficInsightsModule> traffic,
    DeviceGroupModuleOptions opts = {});

}  // namespace tl::devicepolicy
