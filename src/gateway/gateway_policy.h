// The gateway module: lists the gateway targets with their reference counts,
// plans and applies a device's internet path (and the deletion of a target
// nothing uses), lists what refers to a target, and creates, updates and
// deletes user targets under the task journal.
//
//   auto gw = gateway::NewDefaultGatewayPolicyModule(inventory, &groups, journal);
//   auto list = gw->ListTargets(ctx);
//   gateway::GatewayAssignmentRequest req{.action = "assign", .deviceId = "mac:AA:...", .targetId = "self"};
//   auto plan = gw->PlanAssignment(ctx, req);          // never writes
//   req.expectedVersion = plan->result->version;
//   auto applied = gw->ApplyAssignment(ctx, req);      // "pending_renewal" when a lease must renew
//
// Every operation reads a fresh snapshot through the gateway policy store and
// writes only through it; the module holds no state and takes no mutex: the
// store's "dhcp" package lock serialises the writes, and its version check
// refuses an apply planned on an older /etc/config/dhcp. Refusals are
// replies carrying "error" {code, message}; a returned error means the state
// could not be read (no store, the snapshot, the group document where the
// answer depends on it).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "devices/device_inventory.h"
#include "gateway/gateway_catalogue.h"
#include "gateway/gateway_records.h"
#include "gateway/gateway_store.h"

namespace tl::journal {
class TaskTransactionJournal;
}
namespace tl::policystore {
class JsonDeviceGroupStore;
}

namespace tl::gateway {

inline constexpr std::string_view kGatewayModuleUnavailable = "gateway policy module is unavailable";

// The trimmed name and kind and the canonical dotted gateway of a target the
// user asked for, or the "validation_failed" refusal.
struct GatewayTargetInput {
  std::string name;
  std::string kind;
  std::string gateway;
};
// Name: 1 to 64 characters (code points) without a C0 control or DEL; kind exactly
// "bypass" or "custom"; gateway an IPv4 address (not the IPv4-mapped form)
// inside one of the prefixes. Checked in that order, each trimmed first.
std::expected<GatewayTargetInput, models::DevicePolicyError> validateGatewayTargetInput(
    std::string_view name, std::string_view kind, std::string_view gateway,
    const std::vector<devices::IPPrefix>& prefixes);

// The plan a replayed target apply shows, built from the request alone: the
// target's id (the request's, or for a create without one the id the create
// computes from the trimmed values), name, kind and gateway; a zero summary,
// no devices, "canApply" true, no version.
GatewayTargetMutationPlan replayedGatewayTargetPlan(const GatewayTargetMutationRequest& req);

// The device whose "deviceId" is exactly id. Errors: the snapshot's,
// "device inventory is unavailable" (no list), "device was not found".
Result<devices::DeviceInventoryItem> findGatewayPolicyDevice(const Context& ctx,
                                                             devices::DeviceInventorySnapshotter& inventory,
                                                             std::string_view device_id);
// The first device whose normalised MAC is mac's; none without error when no
// device has it; the snapshot's error, or none, when there is no list.
Result<std::optional<devices::DeviceInventoryItem>> findGatewayPolicyDeviceByMAC(
    const Context& ctx, devices::DeviceInventorySnapshotter& inventory, std::string_view mac);

class GatewayPolicyModule {
 public:
  // inventory and groups may be null: no device can then be assigned, and
  // group references are neither counted nor listed nor rewritten. The
  // journal is the process's one journal (target mutations only).
  GatewayPolicyModule(std::shared_ptr<devices::DeviceInventorySnapshotter> inventory,
                      std::shared_ptr<gatewayPolicyStore> store, policystore::JsonDeviceGroupStore* groups,
                      std::shared_ptr<journal::TaskTransactionJournal> transactions);
  GatewayPolicyModule(const GatewayPolicyModule&) = delete;
  GatewayPolicyModule& operator=(const GatewayPolicyModule&) = delete;

  // The targets in catalogue order, each counted once per host section bound
  // to it, once when it is the LAN default and once per group, global or
  // device policy naming it (a group document that cannot be read only drops
  // those last counts).
  Result<GatewayTargetListResponse> ListTargets(const Context& ctx);
  Result<GatewayAssignmentPlanResponse> PlanAssignment(const Context& ctx, const GatewayAssignmentRequest& req);
  // No journal record. A stale "expectedVersion" (or a file that moved on
  // under the store) is "conflict", nothing written.
  Result<GatewayAssignmentApplyResponse> ApplyAssignment(const Context& ctx, const GatewayAssignmentRequest& req);
  // Host sections (by the inventory's view of their MAC), then the group
  // document's uses, then the LAN default; sorted by device id. An unknown
  // target answers an empty list.
  Result<GatewayReferencesResponse> References(const Context& ctx, std::string_view target_id);

  // The assignment plan with what the store needs to execute it; never
  // writes. Also called by the device network policy and the group applier.
  Result<gatewayPolicyExecutionPlan> plan(const Context& ctx, const GatewayAssignmentRequest& req);

  // req may be null ("request is required" inside the reply).
  Result<GatewayTargetMutationPlanResponse> PlanTargetMutation(const Context& ctx,
                                                               const GatewayTargetMutationRequest* req);
  // Task "gateway_target": Begin before planning, so refusals are recorded.
  // A replay answers the stored outcome without reading or writing: no error
  // only when the task committed, else its status as the code.
  Result<GatewayTargetMutationApplyResponse> ApplyTargetMutation(const Context& ctx,
                                                                 const GatewayTargetMutationRequest* req);
  Result<gatewayTargetMutationExecutionPlan> planTargetMutation(const Context& ctx,
                                                                const GatewayTargetMutationRequest* req);

  // The store's snapshot of the DHCP side, for modules that build on the
  // targets (the LAN DHCP settings); kGatewayModuleUnavailable without store.
  Result<gatewayPolicySnapshot> ReadState(const Context& ctx);

  // The inventory id of a MAC; "" without inventory, on error or no match.
  std::string deviceIDForMAC(const Context& ctx, std::string_view mac);

  const std::shared_ptr<journal::TaskTransactionJournal>& journal() const { return transactions_; }
  // The inventory it was built over (may be null); the floating gateway's
  // store reads the same one.
  const std::shared_ptr<devices::DeviceInventorySnapshotter>& inventory() const { return inventory_; }
  policystore::JsonDeviceGroupStore* groups() const { return groups_; }
  // The store the module reads its snapshots through (the rate-limit route
  // resolver reads the same).
  const std::shared_ptr<gatewayPolicyStore>& store() const { return store_; }

 private:
  // Adds the LAN-default and group document references to the index's
  // counts; a group document that cannot be read stops the counting there.
  void countManagedGatewayReferences(const Context& ctx, GatewayTargetIndex& index,
                                     const gatewayPolicySnapshot& snap);

  const std::shared_ptr<devices::DeviceInventorySnapshotter> inventory_;
  const std::shared_ptr<gatewayPolicyStore> store_;
  policystore::JsonDeviceGroupStore* const groups_;
  const std::shared_ptr<journal::TaskTransactionJournal> transactions_;
};

// Over the router's gateway policy store, which rewrites references in the
// same group store object and writes through dhcp_write (null: the system's).
std::shared_ptr<GatewayPolicyModule> NewDefaultGatewayPolicyModule(
    std::shared_ptr<devices::DeviceInventorySnapshotter> inventory, policystore::JsonDeviceGroupStore* groups,
    std::shared_ptr<journal::TaskTransactionJournal> transactions,
    std::shared_ptr<dhcp::DhcpWritePort> dhcp_write = nullptr);

}  // namespace tl::gateway
