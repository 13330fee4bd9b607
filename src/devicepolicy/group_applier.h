// The default group policy applier: turns one device's effective group policy
// into its real configuration through the per-device modules, one aspect at
// a time (access and speed through the device policy module, the internet
// path through the device network policy module, the quota through the
// traffic insights module).
//
//   defaultGroupPolicyApplier applier(policy, route, insights, policy_store, batch_ports);
//   Status s = applier.Apply(ctx, effective);  // "access ...; internet path ..." on failures
//   DeviceGroupBatchResult r = applier.ApplyBatch(ctx, effectives, now);  // all or nothing
//
// Each managed aspect is applied on its own, in the order access, speed,
// route, quota; the failures are joined with "; " in that order. The group
// module calls it under its mutex. A single Apply takes no lock of its own
// (each module takes its own, so no caller may hold the insights' mutex
// while a quota is applied); a batch takes the insights mutex and the
// package locks it writes (see ApplyBatch).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/device_groups.h"
#include "devicepolicy/group_batch.h"
#include "dhcp/dhcp_write_port.h"
#include "ports/device_policy.h"

namespace tl::traffic {
class TrafficInsightsModule;
}
namespace tl::ratelimit {
class RateLimitModule;
}
namespace tl::policystore {
class DeviceRestrictionSystem;
}

namespace tl::devicepolicy {

// The device network policy module as the route aspect uses it: assigns the
// device's internet path to a target, keeping its address reservation.
class groupRoutePort {
 public:
  virtual ~groupRoutePort() = default;
  virtual Status AssignPath(const Context& ctx, std::string_view device_id, std::string_view target_id) = 0;
  // Whether the path can be assigned, without writing (a batch's preflight):
  // the device's policy read, the assignment planned against its version,
  // and this router serving DHCP on the LAN.
  virtual Status CheckPath(const Context& ctx, std::string_view device_id, std::string_view target_id) = 0;
  // The effects of a batch's queued changes once its outcome is known:
  // applied (committed true, against the DHCP configuration's version after
  // the commit, read once) or failed ("server_apply_failed"). A failed
  // record is logged; it changes nothing of the batch's outcome.
  virtual void RecordBatchEffects(const Context& ctx, const std::vector<groupBatchNetworkChange>& changes,
                                  bool committed) = 0;
};

class DeviceNetworkPolicyModule;
class devicePolicyStore;

// ---- the batch's steps that touch the system ----
// The access and speed writes and the service reloads of a batch
// (group_applier_system.cpp has the system's).
class groupBatchSystem {
 public:
  virtual ~groupBatchSystem() = default;
  // The directory the access and speed writes go into (the device policy
  // store snapshots and restores the same).
  virtual std::string ConfigDir() = 0;
  // All collected access changes into the firewall configuration of dir.
  virtual Status WriteAccess(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes) = 0;
  // All collected speed changes into the eqos configuration of dir.
  virtual Status WriteSpeed(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes) = 0;
  // Commits and announces each package, every command checked; then, when
  // "firewall" is listed, commits the firewall again and restarts it. The
  // caller holds the packages' locks.
  virtual Status ReloadServices(const Context& ctx, const std::vector<std::string>& packages) = 0;
};
// The policystore batch writers and the device restriction steps given.
std::shared_ptr<groupBatchSystem> NewSystemGroupBatchSystem(
    std::shared_ptr<policystore::DeviceRestrictionSystem> restrictions);

// What a batch writes through: its own steps, and the DHCP write port for
// the reservation and path changes (snapshot, one write of every device,
// dnsmasq's reload, the restore). A batch that would write files without
// the steps for them fails as a whole ("device group batch steps
// unavailable"); quotas alone need neither.
struct groupBatchPorts {
  std::shared_ptr<groupBatchSystem> system;
  std::shared_ptr<dhcp::DhcpWritePort> dhcp_write;
};

// The route port over the device network policy module (null for none): the
// device's policy read first, then applied with its reservation as shown (so
// only the path changes) against the version it was read at. A failed read
// or a refusal without message reads "internet path apply failed".
std::shared_ptr<groupRoutePort> networkPolicyRoutePort(std::shared_ptr<DeviceNetworkPolicyModule> network);

// Applies a group batch as one unit: every device is checked first
// (preflight: capabilities, the planned path, the quota), the configuration
// the batch may touch is locked and snapshotted (firewall and access
// include, eqos when it is the limits' provider, dhcp), each device's
// changes are collected without writing, then the quotas set together, the
// collected changes written (speed limits of another provider sent device
// by device), each affected service reloaded once; a failed write or reload
// puts every snapshot, the quota document and the provider's previous
// limits back. Path effects are recorded once the outcome is known.
//
// Locks (after the preflight, before the snapshots, held to the last reload
// or restore, also on every early return): the traffic insights mutex when
// quotas are managed, the rate-limit provider change mutex when speed is
// (the provider read stays the one in force), then the package locks it may
// write, ascending: "dhcp" (paths), "eqos" (speed, whatever the provider: a
// single-device speed apply holds it), "firewall" (access or quotas). Every
// call inside carries the batch marker, so the device policy and network
// policy modules take neither their mutex nor a package lock: a
// single-device apply (module mutex, then package lock) or a quota pass
// (insights mutex first) waits for the batch, and no change made meanwhile
// is erased by a restore.
class defaultGroupPolicyApplier final : public groupPolicyApplier, public groupPolicyBatchApplier {
 public:
  // Any of the three may be null: its aspects then fail as unavailable.
  // store is the device policy module's store (null: no batch, devices are
  // applied one by one); batch what a batch writes through.
  defaultGroupPolicyApplier(std::shared_ptr<ports::DevicePolicyPort> policy, std::shared_ptr<groupRoutePort> route,
                            std::shared_ptr<traffic::TrafficInsightsModule> traffic,
                            std::shared_ptr<devicePolicyStore> store = nullptr, groupBatchPorts batch = {});

  // "invalid effective group policy" for an empty device id. Inside a group
  // batch (a collector in the context) a quota is only collected.
  Status Apply(const Context& ctx, const EffectiveGroupPolicy& policy) override;
  // Called under the group module's mutex, like Apply.
  void AttachTrafficInsights(std::shared_ptr<traffic::TrafficInsightsModule> traffic) override;
  // All or nothing (see the class comment); items in the policies' order.
  DeviceGroupBatchResult ApplyBatch(const Context& ctx, const std::vector<EffectiveGroupPolicy>& policies,
                                    SysTime now) override;
  // Whether one device's policy can be applied, without writing: the device
  // known with the managed capabilities "available", its path planned, its
  // quota valid.
  Status preflight(const Context& ctx, const EffectiveGroupPolicy& policy);

 private:
  // The rate-limit module of the device policy module's store (null: none).
  std::shared_ptr<ratelimit::RateLimitModule> RateLimit() const;

  const std::shared_ptr<ports::DevicePolicyPort> policy_;
  const std::shared_ptr<devicePolicyStore> store_;
  const std::shared_ptr<groupRoutePort> route_;
  std::shared_ptr<traffic::TrafficInsightsModule> traffic_;  // guarded by the group module's mutex
  const groupBatchPorts batch_;
};

// The batch refused as a whole: every item "failed" with reason.
DeviceGroupBatchResult failedGroupBatch(const std::vector<EffectiveGroupPolicy>& policies, SysTime now,
                                        const std::string& reason);
// What a batch's write sent beyond the files: the undo of speed limits that
// went to a provider other than eqos (empty otherwise).
struct groupBatchProviderCommit {
  std::function<Status(const Context&)> rollback;
};
struct groupBatchWriteOutcome {
  groupBatchProviderCommit commit;
  Status status;
};
// Writes the collected access changes, then the speed changes (to rl's
// provider when it is not eqos, else into eqos), then the path changes,
// each only when there are some. The first failure is the status and leaves
// the earlier writes in place (the commit still says how to undo the
// provider's limits). "batch accumulator unavailable" without one. The
// access and speed changes go into ports.system's ConfigDir, the path
// changes through ports.dhcp_write into uci::ConfigDir() (the directory its
// snapshot and restore use).
groupBatchWriteOutcome applyCollectedGroupBatch(const Context& ctx, const groupBatchAccumulator* acc,
                                                const ratelimit::RateLimitModule* rl, const groupBatchPorts& ports);
// Sends each speed change to the rate-limit module, in order; on a failure
// the ones already sent get their previous limits back (last first) and the
// failure is the error. The rollback puts every previous limit back, last
// first, joining its failures with "; ".
Result<std::function<Status(const Context&)>> applyProviderGroupSpeedBatch(
    const Context& ctx, const ratelimit::RateLimitModule& rl, const std::vector<groupBatchRestrictionChange>& changes);

// The module with the default applier over the given modules (any may be
// null) on the one group store object; a batch writes through batch.
std::shared_ptr<DeviceGroupModule> newDefaultDeviceGroupModuleWithStore(
    policystore::DeviceGroupStore* store, std::shared_ptr<ports::DevicePolicyPort> policy,
    std::shared_ptr<groupRoutePort> route, std::shared_ptr<traffic::TrafficInsightsModule> traffic,
    DeviceGroupModuleOptions opts = {}, groupBatchPorts batch = {});
// The batch ports over the system: the device policy module's device
// restriction steps (the system's without one) and dhcp_write (null: the
// system's DHCP write port) (group_applier_system.cpp).
groupBatchPorts SystemGroupBatchPorts(const std::shared_ptr<ports::DevicePolicyPort>& policy,
                                      std::shared_ptr<dhcp::DhcpWritePort> dhcp_write = nullptr);

}  // namespace tl::devicepolicy
