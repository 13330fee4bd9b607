/*
 * Implements the device group module: validating and writing one mutation of the group document,
 * building list replies with each concerned device's effective policy, and reconciling devices'
 * real configuration with the document. Mutate and the background scheduler both reach
 * ReconcileLocked under mu_; it resolves each device's effective policy, compares its signature
 * with last_applied_, and hands only changed devices to the batch applier or to the one-by-one
 * fallback. Each outcome lands in last_batch_ and in a bounded event list, which Response copies
 * out under their own small mutexes. The scheduler thread is started at most once, the first time
 * a non-empty document is seen, and the destructor's cancel of stop_ ends its wait.
 */
#include "devicepolicy/device_groups.h"

#include <algorithm>

#include "core/text.h"
#include "core/timefmt.h"
#include "devicepolicy/group_schedule.h"
#include "journal/staged_apply.h"
#include "policystore/device_group_rules.h"
#include "traffic/traffic_insights.h"

namespace tl::devicepolicy {
namespace {

using policystore::DeviceGroupMutationRequest;
using policystore::DeviceGroupState;

// Shared by all three capacity refusals below, whether the limit is on groups, members, policies
// or device policies.
constexpr std::string_view kCodeCapacityExceeded = "capacity_exceeded";

std::optional<models::DevicePolicyError> Refuse(std::string_view code, std::string_view message) {
  return journal::Refusal(code, message);
}
std::optional<models::DevicePolicyError> Invalid(std::string_view message) {
  return Refuse(journal::kCodeValidationFailed, message);
}

// Tests a mutation against the document it will change; an upsert's group is
// normalised in place, so the store keeps the normalised form.
std::optional<models::DevicePolicyError> ValidateDeviceGroupMutation(const DeviceGroupState& state,
                                                                     DeviceGroupMutationRequest& req) {
  // Only a non-blank id is required; an id with no stored group is not refused here.
  if (req.action == "delete_group") {
    if (TrimSpace(req.group_id).empty()) return Invalid("groupId is required");
    return std::nullopt;
  }
  if (req.action == "upsert_group") {
    if (!req.group) return Invalid("group is required");
    if (Status s = policystore::ValidateGroup(*req.group); !s) return Invalid(s.error().text());
    const std::string& id = req.group->id;
    // others counts stored groups with a different id, so others equal to the stored count means
    // the request adds a new group; replacing an existing group passes even at kMaxDeviceGroups.
    size_t others = 0;
    // The member total is the request's members plus those of every other group; the replaced
    // group's old members are not counted.
    size_t members = req.group->members ? req.group->members->size() : 0;
    for (const policystore::DeviceGroup& g : state.groups) {
      if (g.id == id) continue;
      ++others;
      members += g.members ? g.members->size() : 0;
    }
    if (others == state.groups.size() && state.groups.size() >= policystore::kMaxDeviceGroups) {
      return Refuse(kCodeCapacityExceeded, "device group limit reached");
    }
    // Every stored group carries a policy, and so does the request's.
    if (members > policystore::kMaxGroupMembers ||
        state.device_policies.size() + others + 1 > policystore::kMaxGroupPolicies) {
      return Refuse(kCodeCapacityExceeded, "device group capacity reached");
    }
    return std::nullopt;
  }
  if (req.action == "set_device_policy") {
    if (TrimSpace(req.device_id).empty()) return Invalid("deviceId is required");
    if (req.device_policy) {
      if (Status s = policystore::ValidateGroupPolicy(*req.device_policy); !s) return Invalid(s.error().text());
      // The limit binds only when a policy is given for a device that has none yet; replacing an
      // existing device's policy passes at the limit.
      if (!state.device_policies.contains(req.device_id) &&
          state.device_policies.size() >= policystore::kMaxDevicePolicies) {
        return Refuse(kCodeCapacityExceeded, "device policy limit reached");
      }
    }
    return std::nullopt;
  }
  if (req.action == "set_global_policy") {
    if (req.global_policy) {
      if (Status s = policystore::ValidateGroupPolicy(*req.global_policy); !s) return Invalid(s.error().text());
    }
    return std::nullopt;
  }
  // Any other action text is a validation refusal, not an error.
  return Invalid("unsupported device group action");
}

// The status of a finished reconciliation, whatever the applier said.
std::string BatchStatus(const DeviceGroupBatchResult& r) {
  // planned 0 means nothing was handed over, even when devices were skipped; planned 3 with failed
  // 1 and applied 2 is partial, with failed 3 and applied 0 it is failed.
  if (r.planned == 0) return kBatchUnchanged;
  if (r.failed == 0) return kBatchAllSuccess;
  if (r.applied > 0) return kBatchPartial;
  return kBatchFailed;
}

}  // namespace

bool DeviceGroupStateEmpty(const DeviceGroupState& state) {
  return !state.global_policy && state.groups.empty() && state.device_policies.empty();
}

DeviceGroupModule::DeviceGroupModule(policystore::DeviceGroupStore* store, std::shared_ptr<groupPolicyApplier> applier,
                                     DeviceGroupModuleOptions opts)
    : store_(store),
      applier_(std::move(applier)),
      batch_applier_(dynamic_cast<groupPolicyBatchApplier*>(applier_.get())),
      inventory_(std::move(opts.inventory)),
      clock_(std::move(opts.clock)),
      tick_period_(opts.tick_period) {
  if (store_ == nullptr) return;
  // A failed read or an empty document leaves the scheduler off until List or Mutate sees content.
  if (auto state = store_->Read(Context::Background()); state && !DeviceGroupStateEmpty(*state)) StartScheduler();
}

// Cancelling stop_ wakes the scheduler's sleep; scheduler_, the last member, is destroyed first
// and its jthread joins before anything it reads goes away.
DeviceGroupModule::~DeviceGroupModule() { stop_.Cancel(); }

policystore::JsonDeviceGroupStore* DeviceGroupModule::fileStore() const {
  return dynamic_cast<policystore::JsonDeviceGroupStore*>(store_);
}

Result<DeviceGroupState> DeviceGroupModule::Read(const Context& ctx) {
  if (store_ == nullptr) return Fail("device group store is unavailable");
  return store_->Read(ctx);
}

Result<DeviceGroupsResponse> DeviceGroupModule::List(const Context& ctx) {
  auto state = Read(ctx);
  if (!state) return Fail(state.error());
  if (!DeviceGroupStateEmpty(*state)) StartScheduler();
  return Response(ctx, *state, clock_.Now());
}

Result<DeviceGroupsResponse> DeviceGroupModule::Mutate(const Context& ctx, const DeviceGroupMutationRequest* request) {
  // Held across the read, the version check, the write and the reconciliation, so two mutations
  // cannot both pass the check against the same version.
  std::lock_guard lk(mu_);
  auto previous = Read(ctx);
  if (!previous) return Fail(previous.error());
  if (request == nullptr) return DeviceGroupsRefusal(journal::kCodeValidationFailed, "request is required");
  // A copy, because validation normalises an upserted group in place while the request is const.
  DeviceGroupMutationRequest req = *request;
  if (auto refusal = ValidateDeviceGroupMutation(*previous, req)) {
    return DeviceGroupsRefusal(refusal->code, refusal->message);
  }
  // An empty expected_version skips the conflict check.
  if (!req.expected_version.empty() && req.expected_version != previous->version) {
    return DeviceGroupsRefusal(journal::kCodeConflict, "device groups changed; reload and try again");
  }
  // A failed write becomes an apply_failed refusal in the reply rather than an error.
  auto next = store_->Mutate(ctx, req, previous->version);
  if (!next) return DeviceGroupsRefusal(journal::kCodeApplyFailed, next.error().text());
  if (!DeviceGroupStateEmpty(*next)) StartScheduler();
  // Passing previous lets aspects that only the old document managed be reset to defaults.
  ReconcileLocked(ctx, &*previous, clock_.Now(), *next);
  return Response(ctx, *next, clock_.Now());
}

void DeviceGroupModule::AttachTrafficInsights(std::shared_ptr<traffic::TrafficInsightsModule> insights) {
  // Returns before taking mu_ when there is nothing to hand over.
  if (!insights || !applier_) return;
  std::lock_guard lk(mu_);
  applier_->AttachTrafficInsights(std::move(insights));
}

void DeviceGroupModule::RecordEvent(DeviceGroupEvent e) {
  std::lock_guard lk(events_mu_);
  events_.push_back(std::move(e));
  // Keeps the newest kMaxDeviceGroupEvents: with 257 entries the first one is erased.
  if (events_.size() > kMaxDeviceGroupEvents) {
    events_.erase(events_.begin(), events_.end() - static_cast<std::ptrdiff_t>(kMaxDeviceGroupEvents));
  }
}

// A global policy concerns every inventory device with a non-empty id; on failure a "degraded"
// event is recorded and no device is added, so devices covered only by the global policy drop out
// of this pass.
void DeviceGroupModule::AddGlobalPolicyDeviceIDs(const Context& ctx, std::set<std::string>& out, SysTime t) {
  if (!inventory_) return;
  auto list = inventory_->Snapshot(ctx);
  std::string failure;
  if (!list) {
    failure = list.error().text();
  } else if (!*list || !(*list)->result) {
    failure = "device inventory is unavailable";
  }
  if (!failure.empty()) {
    RecordEvent({.at = FormatLocalRFC3339Seconds(t), .device_id = "", .state = "degraded", .reason = failure});
    return;
  }
  for (const auto& d : (*list)->result->devices) {
    if (!d.device_id.empty()) out.insert(d.device_id);
  }
}

DeviceGroupsResponse DeviceGroupModule::Response(const Context& ctx, const DeviceGroupState& state, SysTime t) {
  std::set<std::string> devices;
  // The std::set drops duplicates and sorts, so a device listed by several layers appears once and
  // effective is in ascending id order.
  if (state.global_policy) AddGlobalPolicyDeviceIDs(ctx, devices, t);
  for (const policystore::DeviceGroup& g : state.groups) {
    if (g.members) devices.insert(g.members->begin(), g.members->end());
  }
  for (const auto& [id, policy] : state.device_policies) devices.insert(id);

  DeviceGroupsResponse out;
  DeviceGroupsResult& r = out.result.emplace();
  r.global_policy = state.global_policy;
  r.groups = state.groups;
  r.device_policies = state.device_policies;
  r.effective.reserve(devices.size());
  for (const std::string& id : devices) r.effective.push_back(resolveDeviceGroupPolicy(state, id, t));
  {
    std::lock_guard lk(events_mu_);
    // Events are copied only when present, so a reply without events leaves the field unset.
    if (!events_.empty()) r.events = events_;
  }
  {
    std::lock_guard lk(batch_mu_);
    r.last_batch = last_batch_;
  }
  r.timezone = traffic::LocalZoneName();
  // The start of the next whole minute after t: 08:15:30 gives 08:16:00.
  r.next_evaluation_at = FormatLocalRFC3339Seconds(std::chrono::floor<std::chrono::minutes>(t) + std::chrono::minutes(1));
  r.version = state.version;
  return out;
}

DeviceGroupBatchResult applyGroupPoliciesOneByOne(groupPolicyApplier& applier, const Context& ctx,
                                                  const std::vector<EffectiveGroupPolicy>& policies, SysTime now) {
  DeviceGroupBatchResult result;
  // applied plus failed always equals planned; status and skipped are left for the caller.
  result.planned = static_cast<int64_t>(policies.size());
  result.evaluated_at = FormatLocalRFC3339Seconds(now);
  for (const EffectiveGroupPolicy& p : policies) {
    DeviceGroupBatchItem item{.device_id = p.device_id, .status = kItemApplied, .reason = "", .sources = p.sources};
    if (Status s = applier.Apply(ctx, p); !s) {
      item.status = kItemFailed;
      item.reason = s.error().text();
      ++result.failed;
    } else {
      ++result.applied;
    }
    result.items.push_back(std::move(item));
  }
  return result;
}

DeviceGroupBatchResult DeviceGroupModule::ReconcileLocked(const Context& ctx, const DeviceGroupState* previous,
                                                          SysTime t, const DeviceGroupState& current) {
  // A monotonic start, so a wall clock step does not distort duration_ms.
  const MonoTime started = clock_.Mono();
  std::set<std::string> evaluated;
  std::set<std::string> covered;
  // evaluated also takes devices only the previous document concerned, so a device just removed
  // from every layer is handed over with default values; covered holds only what the current
  // document concerns, and the inventory is queried if either document has a global policy.
  if (current.global_policy || (previous && previous->global_policy)) {
    std::set<std::string> found;
    AddGlobalPolicyDeviceIDs(ctx, found, t);
    evaluated.insert(found.begin(), found.end());
    if (current.global_policy) covered.insert(found.begin(), found.end());
  }
  auto add_members_and_keys = [](const DeviceGroupState& s, std::set<std::string>& into) {
    for (const policystore::DeviceGroup& g : s.groups) {
      if (g.members) into.insert(g.members->begin(), g.members->end());
    }
    for (const auto& [id, policy] : s.device_policies) into.insert(id);
  };
  add_members_and_keys(current, evaluated);
  add_members_and_keys(current, covered);
  if (previous) add_members_and_keys(*previous, evaluated);

  std::vector<Pending> pending;
  int64_t skipped = 0;
  for (const std::string& id : evaluated) {
    EffectiveGroupPolicy p = resolveDeviceGroupPolicy(current, id, t);
    // Whatever the previous state managed is handed over too, with the
    // current (default) values, so an aspect a layer stopped managing is
    // reset even while the layers still manage another one.
    if (previous) p.managed = unionManaged(p.managed, resolveDeviceGroupPolicy(*previous, id, t).managed);
    const bool is_covered = covered.contains(id);
    // Without an applier, or with nothing managed, a device counts as skipped.
    if (applier_ && !p.managed.empty()) {
      std::string signature = effectiveGroupPolicySignature(p);
      auto it = last_applied_.find(id);
      // An unchanged signature since the last successful apply also counts as skipped.
      if (it == last_applied_.end() || it->second != signature) {
        pending.push_back({.policy = std::move(p), .signature = std::move(signature), .covered = is_covered});
        continue;
      }
    }
    ++skipped;
    // A device no longer covered is forgotten, so if it returns it is applied again.
    if (!is_covered) last_applied_.erase(id);
  }

  DeviceGroupBatchResult result;
  result.evaluated_at = FormatLocalRFC3339Seconds(t);
  if (!pending.empty()) {
    std::vector<EffectiveGroupPolicy> policies;
    policies.reserve(pending.size());
    for (const Pending& p : pending) policies.push_back(p.policy);
    // The applier's result replaces the default wholesale, evaluated_at included; skipped is added
    // afterwards.
    result = batch_applier_ != nullptr ? batch_applier_->ApplyBatch(ctx, policies, t)
                                       : applyGroupPoliciesOneByOne(*applier_, ctx, policies, t);
  }
  result.skipped += skipped;
  result.duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Mono() - started).count();
  result.status = BatchStatus(result);

  const std::string at = FormatLocalRFC3339Seconds(t);
  std::map<std::string_view, const Pending*> by_device;
  // Keys view into pending's device ids, which stay alive until the loop ends; items for devices
  // not in pending are ignored.
  for (const Pending& p : pending) by_device.emplace(p.policy.device_id, &p);
  for (const DeviceGroupBatchItem& item : result.items) {
    if (item.status != kItemApplied) {
      // The old entry stays: the next reconciliation that evaluates the
      // device hands it over again.
      RecordEvent({.at = at, .device_id = item.device_id, .state = "degraded", .reason = item.reason});
      continue;
    }
    auto p = by_device.find(item.device_id);
    if (p == by_device.end()) continue;
    // Only covered successes remember their signature; uncovered successes are forgotten, which
    // keeps last_applied_ limited to devices the document still concerns.
    if (p->second->covered) {
      last_applied_[item.device_id] = p->second->signature;
    } else {
      last_applied_.erase(item.device_id);
    }
  }
  {
    std::lock_guard lk(batch_mu_);
    // Stored under batch_mu_ because Response reads it without mu_.
    last_batch_ = result;
  }
  return result;
}

void DeviceGroupModule::RunDue(const Context& ctx, SysTime t) {
  std::lock_guard lk(mu_);
  auto state = Read(ctx);
  if (!state) {
    // The event has an empty device id, and last_batch_ keeps the previous outcome.
    RecordEvent({.at = FormatLocalRFC3339Seconds(t), .device_id = "", .state = "error", .reason = state.error().text()});
    return;
  }
  // With no previous document, only devices the current one concerns are evaluated.
  ReconcileLocked(ctx, nullptr, t, *state);
}

void DeviceGroupModule::StartScheduler() {
  std::call_once(start_once_, [this] {
    // Set before the thread starts, so SchedulerStarted reports true as soon as the start is under
    // way.
    scheduler_started_.store(true);
    scheduler_ = std::jthread([this](std::stop_token stop) { SchedulerLoop(stop); });
  });
}

// Ticks every period counted from the start; a run longer than a period
// delays the next tick, and ticks missed meanwhile are dropped.
void DeviceGroupModule::SchedulerLoop(std::stop_token stop) {
  // The first run comes one period after the start, not immediately.
  MonoTime next = std::chrono::steady_clock::now() + tick_period_;
  while (!stop.stop_requested()) {
    const MonoTime now = std::chrono::steady_clock::now();
    // SleepFor returning false means stop_ was cancelled, ending the loop; a due tick runs without
    // sleeping.
    if (now < next && !stop_.SleepFor(next - now)) return;
    RunDue(Context::Background(), clock_.Now());
    const MonoTime after = std::chrono::steady_clock::now();
    // Skips ticks that passed during the run: with period 60 s and a run from T taking 150 s, next
    // goes T+60, T+120, then T+180.
    next += std::chrono::duration_cast<MonoTime::duration>(tick_period_);
    while (next <= after) next += std::chrono::duration_cast<MonoTime::duration>(tick_period_);
  }
}

}  // namespace tl::devicepolicy
