// The device network policy module: one LAN device's address reservation (a
// DHCP host entry binding an IPv4 address to its MAC and/or giving it a host
// name) and internet path (the gateway target whose DHCP tag the host
// carries; "default" is no tag). Get answers the current state with the
// target list and the effect of the last change, Plan what an apply would
// change (never writes), Apply the change as a staged task "network" under
// the journal.
//
//   auto m = devicepolicy::NewDefaultDeviceNetworkPolicyModule(inventory, device_policy, gateway);
//   auto got = m->Get(ctx, "mac:AA:BB:CC:00:11:22");
//   DeviceNetworkPolicyApplyRequest req{.device_id = id, .idempotency_key = "k1",
//       .static_policy = DeviceAddressPolicy{.enabled = true, .assigned_ip = "192.168.1.20", .bind_ip = true},
//       .target_id = "self", .expected_version = got->result->policy->version};
//   auto done = m->Apply(ctx, req);
//
// The module writes nothing itself: the DHCP side through its writer, the
// effect record through the effect module, the task through the journal.
// Refusals are replies carrying "error"; a returned error means a
// collaborator failed (no module, the device policy read, the DHCP snapshot,
// the gateway plan).
//
// Locks: Apply holds the module's mutex, then the "dhcp" package lock, from
// its start to its reply, so the version test and the writer's snapshot see
// the file that is written; the journal's and the effect store's locks sit
// inside, each within one call. Get and Plan take none. Inside a group batch
// (the context carries the batch's collector) Apply takes neither and records
// no effect: the writer queues the change together with what its effect
// record needs, and the batch records it after its commit or rollback.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/network_policy_records.h"
#include "devicepolicy/network_policy_writer.h"
#include "devicepolicy/policy_effect.h"
#include "gateway/gateway_catalogue.h"
#include "journal/task_journal.h"
#include "models/device_policy.h"

namespace tl::devices {
class DeviceInventorySnapshotter;
}
namespace tl::gateway {
class GatewayPolicyModule;
}

namespace tl::devicepolicy {

class DevicePolicyModule;

inline constexpr std::string_view kErrNetworkPolicyModuleUnavailable = "device network policy module is unavailable";

// ---- refusal texts ----
inline constexpr std::string_view kMsgNetworkRequestRequired = "deviceId, static and targetId are required";
inline constexpr std::string_view kMsgNetworkPolicyUnavailable = "device network policy is unavailable";
inline constexpr std::string_view kMsgNetworkPlanStale = "network configuration changed; plan again";
inline constexpr std::string_view kMsgNetworkApplyStale = "network configuration changed; reload and try again";
inline constexpr std::string_view kMsgAddressReserved = "IPv4 address is already reserved for another device";
inline constexpr std::string_view kMsgWriterUnavailable = "network policy writer is unavailable";
inline constexpr std::string_view kMsgEffectRecordFailed =
    "configuration was applied but its observation state could not be saved";

// The reservation as the network policy shows it: the stored texts and bind
// flag, "enabled" when it binds or has a non-blank address or host name (the
// stored "enabled" is not consulted); none: all empty, not enabled.
DeviceAddressPolicy publicAddressPolicy(const std::optional<models::DeviceStaticPolicy>& stored);
// Stored against requested: both absent equal, one absent different; else
// equal when neither is enabled (stored in its public form), or both are
// and address (requested trimmed), bind flag and host name (requested
// trimmed, lower-cased) agree.
bool deviceStaticPolicyEqual(const std::optional<models::DeviceStaticPolicy>& stored,
                             const std::optional<DeviceAddressPolicy>& requested);
// The static input the writer takes, before normalisation: "add", the MAC,
// and the request's address, bind flag and host name (none of them when the
// request disables the reservation).
dhcp::StaticAssignmentWriteInput networkPolicyStaticInput(std::string_view mac, const DeviceAddressPolicy& requested);

class DeviceNetworkPolicyModule {
 public:
  // A null effect module is one over a store in memory; a null journal is a
  // fresh one in memory (the back end hands its shared one).
  DeviceNetworkPolicyModule(std::shared_ptr<devices::DeviceInventorySnapshotter> inventory,
                            std::shared_ptr<DevicePolicyModule> device_policy,
                            std::shared_ptr<gateway::GatewayPolicyModule> gateway,
                            std::shared_ptr<deviceNetworkPolicyWriter> writer,
                            std::shared_ptr<PolicyEffectModule> effects = nullptr,
                            std::shared_ptr<journal::TaskTransactionJournal> transactions = nullptr);
  DeviceNetworkPolicyModule(const DeviceNetworkPolicyModule&) = delete;
  DeviceNetworkPolicyModule& operator=(const DeviceNetworkPolicyModule&) = delete;

  Result<DeviceNetworkPolicyResponse> Get(const Context& ctx, std::string_view device_id);
  Result<DeviceNetworkPolicyPlanResponse> Plan(const Context& ctx, const DeviceNetworkPolicyApplyRequest* req);
  // A keyed request whose task, key and payload the journal already holds
  // goes straight to the journal's replay after the request checks: a retry
  // of a committed change that still carries its now stale
  // "expectedVersion" replays instead of being refused.
  Result<DeviceNetworkPolicyResponse> Apply(const Context& ctx, const DeviceNetworkPolicyApplyRequest* req);

  // The device's target: that of the first DHCP host (file order) whose MAC
  // is the device's in any notation ("default" without one or without tag,
  // "unknown" for a tag of no target; a MAC that does not normalise matches
  // no host), and the snapshot it was read from.
  struct CurrentTarget {
    std::string id;
    gateway::gatewayPolicySnapshot snapshot;
    gateway::GatewayTargetIndex index;  // built from snapshot
  };
  Result<CurrentTarget> currentTarget(const Context& ctx, std::string_view mac);

  // The devices the module was built over (the device group module's source).
  const std::shared_ptr<devices::DeviceInventorySnapshotter>& inventory() const { return inventory_; }
  const std::shared_ptr<journal::TaskTransactionJournal>& transactions() const { return transactions_; }
  const std::shared_ptr<PolicyEffectModule>& effects() const { return effects_; }
  // The gateway module it plans with (may be null).
  const std::shared_ptr<gateway::GatewayPolicyModule>& gateway() const { return gateway_; }

 private:
  // Get's read, with what resolving the same policy's effect again needs.
  struct PolicyRead {
    DeviceNetworkPolicyResponse reply;
    std::string mac;
    bool dhcp_ignored = false;
  };
  Result<PolicyRead> Read(const Context& ctx, std::string_view device_id);
  // The path's effect as the effect store and the lease file show it; with
  // DHCP switched off, failed (in the reply only).
  void ResolveEffect(const Context& ctx, DeviceNetworkPolicy& policy, std::string_view mac, bool dhcp_ignored);

  static std::optional<models::DevicePolicyError> StaticIPConflict(
      const Result<std::vector<dhcp::LANStaticAssigned>>& statics, std::string_view mac,
      const dhcp::StaticAssignmentWriteInput& in);

  std::mutex mu_;  // held for the whole of each Apply outside a group batch
  const std::shared_ptr<devices::DeviceInventorySnapshotter> inventory_;
  const std::shared_ptr<DevicePolicyModule> device_policy_;
  const std::shared_ptr<gateway::GatewayPolicyModule> gateway_;
  const std::shared_ptr<deviceNetworkPolicyWriter> writer_;
  const std::shared_ptr<PolicyEffectModule> effects_;
  const std::shared_ptr<journal::TaskTransactionJournal> transactions_;
};

// The default DHCP writer (through dhcp_write; null: the system's) and the
// effect module over the effects file.
std::shared_ptr<DeviceNetworkPolicyModule> NewDefaultDeviceNetworkPolicyModule(
    std::shared_ptr<devices::DeviceInventorySnapshotter> inventory, std::shared_ptr<DevicePolicyModule> device_policy,
    std::shared_ptr<gateway::GatewayPolicyModule> gateway,
    std::shared_ptr<journal::TaskTransactionJournal> transactions = nullptr,
    std::shared_ptr<dhcp::DhcpWritePort> dhcp_write = nullptr);

}  // namespace tl::devicepolicy
