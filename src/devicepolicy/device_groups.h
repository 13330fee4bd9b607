// The device group module: lists the group document with every concerned
// device's effective policy, changes it one action at a time, and keeps the
// devices' real configuration in line with it through an applier, after
// every change and on a one-minute background tick (schedules).
//
//   DeviceGroupModule groups(store, applier, {.inventory = inventory});
//   auto reply = groups.Mutate(ctx, &req);   // validate, write, reconcile
//   auto page = groups.List(ctx);             // document + effective policies
//
// Reconciliation hands the applier only the devices whose policy signature
// changed since it last applied them successfully (in memory: after a start
// every managed device is applied once again). Without an applier every
// device counts as skipped and nothing is written.
//
// Locks, in order: `mu_` (Mutate, the scheduled runs, AttachTrafficInsights,
// the bundle import through Lock()), then the store's own mutex, and `mu_`
// before `events_mu_` or `batch_mu_`, which are never held together. The
// applier and the inventory are called with `mu_` held and take their own
// locks; nothing under `mu_` may call a back-end accessor (the back end calls
// AttachTrafficInsights under its own mutex). List takes no `mu_`.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/device_groups_records.h"
#include "devices/device_inventory.h"
#include "policystore/device_group_store.h"

namespace tl::traffic {
class TrafficInsightsModule;
}

namespace tl::devicepolicy {

// Applies one device's effective policy now.
class groupPolicyApplier {
 public:
  virtual ~groupPolicyApplier() = default;
  virtual Status Apply(const Context& ctx, const EffectiveGroupPolicy& policy) = 0;
  // The traffic module the quota layer uses; only the default applier keeps
  // one (others ignore it).
  virtual void AttachTrafficInsights(std::shared_ptr<traffic::TrafficInsightsModule>) {}
};

// Applies many devices as one unit; the module uses it whenever its applier
// also implements it.
class groupPolicyBatchApplier {
 public:
  virtual ~groupPolicyBatchApplier() = default;
  virtual DeviceGroupBatchResult ApplyBatch(const Context& ctx, const std::vector<EffectiveGroupPolicy>& policies,
                                            SysTime now) = 0;
};

// Each policy through applier.Apply in order: planned, applied, failed and
// the items ("applied", or "failed" with the error's text); nothing reloaded.
DeviceGroupBatchResult applyGroupPoliciesOneByOne(groupPolicyApplier& applier, const Context& ctx,
                                                  const std::vector<EffectiveGroupPolicy>& policies, SysTime now);

inline constexpr std::chrono::seconds kDeviceGroupTickPeriod{60};
inline constexpr size_t kMaxDeviceGroupEvents = 256;

struct DeviceGroupModuleOptions {
  // Wall time read in the local zone (replies, evaluations, tick times).
  Clock clock;
  // The scheduler's period, counted from its start (not aligned to minutes).
  std::chrono::nanoseconds tick_period = kDeviceGroupTickPeriod;
  // The devices a global policy covers; none: only members and keys count.
  std::shared_ptr<devices::DeviceInventorySnapshotter> inventory;
};

class DeviceGroupModule {
 public:
  // store: the one store object on the groups file (not owned; outlives the
  // module); null fails every read. applier may be null. A store whose
  // document is not empty starts the scheduler; a failed read is ignored.
  DeviceGroupModule(policystore::DeviceGroupStore* store, std::shared_ptr<groupPolicyApplier> applier,
                    DeviceGroupModuleOptions opts = {});
  // Stops the scheduler and waits for a run in progress.
  ~DeviceGroupModule();
  DeviceGroupModule(const DeviceGroupModule&) = delete;
  DeviceGroupModule& operator=(const DeviceGroupModule&) = delete;

  // The document with the effective policy of every concerned device at the
  // clock's time. A read failure is the error. Starts the scheduler for a
  // non-empty document.
  Result<DeviceGroupsResponse> List(const Context& ctx);
  // One action ("upsert_group", "delete_group", "set_device_policy",
  // "set_global_policy"); req may be null. Refusals are replies carrying
  // "error"; only a failed read of the document is an error. After a write
  // the devices are reconciled; that outcome shows only in "lastBatch" and
  // the events.
  Result<DeviceGroupsResponse> Mutate(const Context& ctx, const policystore::DeviceGroupMutationRequest* req);
  // Hands the traffic module to the applier (for the quota layer); nothing
  // for a null module. Waits for a reconciliation in progress.
  void AttachTrafficInsights(std::shared_ptr<traffic::TrafficInsightsModule> insights);

  // ---- for the policy bundle's import ----
  // The store (the file store object, or null when the module runs over
  // another store).
  policystore::JsonDeviceGroupStore* fileStore() const;
  // Holds the module's mutex: no mutation or scheduled run meanwhile.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mu_); }
  // Reconciles from previous (none: a scheduled run) to current at t and
  // keeps the outcome as the last batch. The caller holds Lock().
  DeviceGroupBatchResult ReconcileLocked(const Context& ctx, const policystore::DeviceGroupState* previous, SysTime t,
                                         const policystore::DeviceGroupState& current);
  // Forgets what was last applied to device_id, so the next reconciliation
  // hands it to the applier again (the import lifted its quota block, which
  // a group block applied meanwhile may have masked). The caller holds Lock().
  void ForgetAppliedLocked(const std::string& device_id) { last_applied_.erase(device_id); }
  // The group state through the store (under the store's own lock); a
  // module without a store fails.
  Result<policystore::DeviceGroupState> Read(const Context& ctx);
  const Clock& clock() const { return clock_; }

  // ---- the scheduler's steps, callable with any time ----
  // One scheduled run: reads the document and reconciles with no previous
  // state; a read failure becomes an "error" event. Takes the mutex.
  void RunDue(const Context& ctx, SysTime t);
  bool SchedulerStarted() const { return scheduler_started_.load(); }

 private:
  struct Pending {
    EffectiveGroupPolicy policy;
    std::string signature;
    bool covered = false;
  };

  void StartScheduler();
  void SchedulerLoop(std::stop_token stop);
  void RecordEvent(DeviceGroupEvent e);
  // Adds the inventory's devices; a failure is a "degraded" event.
  void AddGlobalPolicyDeviceIDs(const Context& ctx, std::set<std::string>& out, SysTime t);
  DeviceGroupsResponse Response(const Context& ctx, const policystore::DeviceGroupState& state, SysTime t);

  // Set at construction, only read afterwards.
  policystore::DeviceGroupStore* const store_;
  const std::shared_ptr<groupPolicyApplier> applier_;
  groupPolicyBatchApplier* const batch_applier_;
  const std::shared_ptr<devices::DeviceInventorySnapshotter> inventory_;
  const Clock clock_;
  const std::chrono::nanoseconds tick_period_;

  std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, std::string> last_applied_;

  std::mutex events_mu_;
  std::vector<DeviceGroupEvent> events_;  // guarded by events_mu_; oldest first

  std::mutex batch_mu_;
  std::optional<DeviceGroupBatchResult> last_batch_;  // guarded by batch_mu_

  std::once_flag start_once_;
  std::atomic<bool> scheduler_started_{false};
  // Ends the scheduler's wait between ticks.
  Context stop_ = Context::WithCancel(Context::Background());
  // Last: joined before anything it reads is destroyed.
  std::jthread scheduler_;
};

// The module with nothing in its document: no global policy, groups or
// device policies.
bool DeviceGroupStateEmpty(const policystore::DeviceGroupState& state);

}  // namespace tl::devicepolicy
