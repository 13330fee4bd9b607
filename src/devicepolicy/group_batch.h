// The collector of a device group batch. While the group applier runs a
// batch, the context carries one collector; the device policy store and the
// device network policy writer append the changes they would have written,
// and the applier writes them all at once (one firewall, eqos and dhcp write
// and one reload per batch instead of one per device).
//
//   auto acc = newGroupBatchAccumulator(devices.size());
//   Context batch = Context::WithValue<groupBatchContextKey>(ctx, acc);
//   ... policy->Apply(batch, req) ...   // queues, writes nothing
//   if (groupBatchAccumulator* a = groupBatchFrom(ctx)) a->quotas.push_back(q);
//
// A batch runs its devices one after another, so the collector has no lock
// of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "devicepolicy/policy_effect_records.h"
#include "dhcp/static_assignment.h"
#include "gateway/gateway_store.h"
#include "policystore/device_restriction.h"
#include "traffic/insights_records.h"

namespace tl::devicepolicy {

// An access or speed change: the device policy apply request and the
// device's policy before it.
using policystore::groupBatchRestrictionChange;

// What the effect record of a queued reservation change needs. Inside a batch
// the device network policy module records no effect: the batch records it
// once its commit succeeded (RecordApplied) or after its rollback
// (RecordFailure), so a record never claims a change that was not made.
struct groupBatchNetworkEffect {
  std::string device_id;
  std::string target_id;          // requested
  std::string current_target_id;  // in force before the change
  std::string version;            // of the DHCP snapshot the change was planned on
  std::optional<DeviceAddressPolicy> static_policy;  // as the request sent it
};

// A reservation change: the static assignment input as received (without the
// target's tag fields), the gateway execution plan it came with, and (from
// the device network policy module) what its effect record needs.
struct groupBatchNetworkChange {
  dhcp::StaticAssignmentWriteInput input;
  gateway::gatewayPolicyExecutionPlan route;
  std::optional<groupBatchNetworkEffect> effect;
};

struct groupBatchAccumulator {
  std::vector<groupBatchRestrictionChange> restrictions;
  std::vector<groupBatchNetworkChange> network;
  std::vector<traffic::TrafficQuotaRequest> quotas;
};

struct groupBatchContextKey {
  using Value = groupBatchAccumulator;
};

// The batch marker: the context is inside a group batch, whose task holds
// these package locks (and, when it sets quotas, the traffic insights
// mutex). A module called with it takes neither its own mutex nor a package
// lock: the batch serialises its calls and already holds what they would
// write. With the collector too it only queues; without (the quota step of
// the commit) it writes at once through its lock-held writers.
struct groupBatchMarker {
  std::vector<std::string> packages;  // held, ascending
};
struct groupBatchMarkerKey {
  using Value = groupBatchMarker;
};
inline const groupBatchMarker* groupBatchMarkerFrom(const Context& ctx) { return ctx.Value<groupBatchMarkerKey>(); }
// Whether ctx runs inside a group batch (the marker or a collector).
inline bool insideGroupBatch(const Context& ctx) {
  return groupBatchMarkerFrom(ctx) != nullptr || ctx.Value<groupBatchContextKey>() != nullptr;
}

// An empty collector sized for a batch of n devices: room for two
// restriction changes (access and speed) and one of each other per device.
std::shared_ptr<groupBatchAccumulator> newGroupBatchAccumulator(std::size_t n);

// The collector of the batch ctx runs in, or nullptr outside a batch.
inline groupBatchAccumulator* groupBatchFrom(const Context& ctx) { return ctx.Value<groupBatchContextKey>(); }

}  // namespace tl::devicepolicy
