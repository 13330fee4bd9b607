/*
 * Serves a device's network policy, made of its address reservation and internet path, through
 * reads, dry-run plans and applies. Reads combine the device policy module's stored static policy,
 * the gateway state's current target and the effect module's record of what was applied. Plan runs
 * Apply's validation without writing anything. Apply validates under the module mutex and the
 * "dhcp" package lock, records its progress as stages in the task journal, hands the change to the
 * writer, then reads the policy back and records the effect. Inside a group batch Apply takes
 * neither lock, and with the batch collector the writer only queues while the batch records the
 * effect.
 */
#include "devicepolicy/network_policy.h"

#include "core/text.h"
#include "devicepolicy/device_policy.h"
#include "gateway/gateway_policy.h"
#include "journal/staged_apply.h"
#include "json/record.h"
#include "logger/logger.h"
#include "net/address.h"
#include "ports/package_lock.h"

namespace tl::devicepolicy {
namespace {

using models::DevicePolicyError;
using models::TaskTransaction;

constexpr std::string_view kNotFound = "not_found";
constexpr std::string_view kAddressConflict = "address_conflict";
constexpr std::string_view kEffectRecordFailed = "effect_record_failed";

// A reply carrying only an error and, when given, the journal transaction; no policy is attached.
DeviceNetworkPolicyResponse NetworkRefused(DevicePolicyError error, std::optional<TaskTransaction> tx = std::nullopt) {
  DeviceNetworkPolicyResponse out;
  DeviceNetworkPolicyResult& r = out.result.emplace();
  r.error = std::move(error);
  r.transaction = std::move(tx);
  return out;
}

// A fresh read answered with the task attached.
DeviceNetworkPolicyResponse WithTransaction(DeviceNetworkPolicyResponse reply, const TaskTransaction& tx) {
  // A reply without a result gets an empty one, so the transaction always has somewhere to go.
  if (!reply.result) reply.result.emplace();
  reply.result->transaction = tx;
  return reply;
}

// The device's target in a snapshot already read (as currentTarget finds
// it): a plan's own state, so the state is not read a second time.
std::string TargetIn(const gateway::gatewayPolicySnapshot& snap, std::string_view mac) {
  return gateway::gatewayDeviceTarget(gateway::buildGatewayTargetIndex(snap), snap, mac);
}

// static_policy must be present even when disabled; Plan and Apply both refuse an incomplete or
// null request as a validation failure.
bool RequestComplete(const DeviceNetworkPolicyApplyRequest* req) {
  return req != nullptr && !req->device_id.empty() && !req->target_id.empty() && req->static_policy.has_value();
}

}  // namespace

// An absent stored policy gives a default-constructed one. A stored one counts as enabled when
// bind_ip is set or a trimmed assigned IP or hostname is non-empty; e.g. only hostname "tv" gives
// enabled true with bind_ip false.
DeviceAddressPolicy publicAddressPolicy(const std::optional<models::DeviceStaticPolicy>& stored) {
  if (!stored) return {};
  return {.enabled = stored->bind_ip || !TrimSpace(stored->assigned_ip).empty() || !TrimSpace(stored->hostname).empty(),
          .assigned_ip = stored->assigned_ip,
          .bind_ip = stored->bind_ip,
          .hostname = stored->hostname};
}

bool deviceStaticPolicyEqual(const std::optional<models::DeviceStaticPolicy>& stored,
                             const std::optional<DeviceAddressPolicy>& requested) {
  // Both absent are equal; one absent and one present never are.
  if (!stored || !requested) return !stored && !requested;
  const DeviceAddressPolicy current = publicAddressPolicy(stored);
  // Two disabled policies are equal whatever fields they still hold.
  if (!current.enabled && !requested->enabled) return true;
  // The requested IP is trimmed and its hostname trimmed and lowercased before the comparison; the
  // stored side is compared as stored.
  return current.enabled && requested->enabled && current.assigned_ip == TrimSpace(requested->assigned_ip) &&
         current.bind_ip == requested->bind_ip && current.hostname == AsciiLower(TrimSpace(requested->hostname));
}

dhcp::StaticAssignmentWriteInput networkPolicyStaticInput(std::string_view mac, const DeviceAddressPolicy& requested) {
  // Always an "add" for the device's MAC. A disabled request leaves IP, bind and hostname unset,
  // so the entry carries only the MAC.
  dhcp::StaticAssignmentWriteInput in{.Action = "add", .AssignedMAC = std::string(mac)};
  if (requested.enabled) {
    in.AssignedIP = requested.assigned_ip;
    in.BindIP = requested.bind_ip;
    in.Hostname = requested.hostname;
  }
  return in;
}

// Null effects or transactions are replaced by in-memory modules. The other collaborators are kept
// as given: a null device policy or gateway makes Read, Plan and Apply fail, and a null writer
// makes Apply refuse.
DeviceNetworkPolicyModule::DeviceNetworkPolicyModule(std::shared_ptr<devices::DeviceInventorySnapshotter> inventory,
                                                     std::shared_ptr<DevicePolicyModule> device_policy,
                                                     std::shared_ptr<gateway::GatewayPolicyModule> gateway,
                                                     std::shared_ptr<deviceNetworkPolicyWriter> writer,
                                                     std::shared_ptr<PolicyEffectModule> effects,
                                                     std::shared_ptr<journal::TaskTransactionJournal> transactions)
    : inventory_(std::move(inventory)),
      device_policy_(std::move(device_policy)),
      gateway_(std::move(gateway)),
      writer_(std::move(writer)),
      effects_(effects ? std::move(effects) : NewMemoryPolicyEffectModule()),
      transactions_(transactions ? std::move(transactions) : journal::NewMemoryTaskTransactionJournal()) {}

// One gateway state read gives the target, the snapshot and the index; Read later adds host
// references to this same index.
Result<DeviceNetworkPolicyModule::CurrentTarget> DeviceNetworkPolicyModule::currentTarget(const Context& ctx,
                                                                                          std::string_view mac) {
  Result<gateway::gatewayPolicySnapshot> snap = gateway_->ReadState(ctx);
  if (!snap) return Fail(snap.error());
  gateway::GatewayTargetIndex index = gateway::buildGatewayTargetIndex(*snap);
  std::string id = gateway::gatewayDeviceTarget(index, *snap, mac);
  return CurrentTarget{.id = std::move(id), .snapshot = std::move(*snap), .index = std::move(index)};
}

Result<DeviceNetworkPolicyResponse> DeviceNetworkPolicyModule::Get(const Context& ctx, std::string_view device_id) {
  Result<PolicyRead> read = Read(ctx, device_id);
  if (!read) return Fail(read.error());
  return std::move(read->reply);
}

void DeviceNetworkPolicyModule::ResolveEffect(const Context& ctx, DeviceNetworkPolicy& policy, std::string_view mac,
                                              bool dhcp_ignored) {
  // The effect comes from the effect module's record for this device, target, version and static
  // policy.
  policy.path.effect =
      effects_->Resolve(ctx, policy.device_id, mac, policy.path.target_id, policy.version, policy.static_policy);
  if (dhcp_ignored) {
    // Only in the reply: no DHCP server hands the device anything.
    policy.path.effect.observed = ObservedNetworkEffect{.state = "failed", .reason = "dhcp_disabled"};
    policy.path.effect.needs_attention = true;
    policy.path.effect.attention_reason = "dhcp_authority_unavailable";
  }
}

Result<DeviceNetworkPolicyModule::PolicyRead> DeviceNetworkPolicyModule::Read(const Context& ctx,
                                                                              std::string_view device_id) {
  // Missing collaborators end the call with an error, not a refusal reply.
  if (!device_policy_ || !gateway_) return Fail(std::string(kErrNetworkPolicyModuleUnavailable));
  Result<models::DevicePolicyResponse> read = device_policy_->Get(ctx, device_id);
  if (!read) return Fail(read.error());
  const models::DevicePolicyResult* found = read->result ? &*read->result : nullptr;
  // No result, an error result or no policy all become a refusal reply without a transaction; the
  // stored error is passed through when there is one, otherwise not_found.
  if (found == nullptr || found->error || !found->policy) {
    return PolicyRead{
        .reply = NetworkRefused(found != nullptr && found->error ? *found->error
                                                          : journal::Refusal(kNotFound, kMsgNetworkPolicyUnavailable)),
        .mac = {},
        .dhcp_ignored = false};
  }
  const models::DevicePolicy& device = *found->policy;
  Result<CurrentTarget> current = currentTarget(ctx, device.mac);
  if (!current) return Fail(current.error());
  const gateway::gatewayPolicySnapshot& snap = current->snapshot;

  gateway::GatewayTargetIndex& index = current->index;
  // Host sections are the only references counted here.
  gateway::addGatewayHostReferences(index, snap);
  DeviceNetworkPolicy policy{.device_id = std::string(device_id),
                             .static_policy = publicAddressPolicy(device.static_policy),
                             .path = {.target_id = current->id, .effect = {}},
                             .targets = gateway::gatewayTargetsInOrder(index),
                             .version = snap.Version};
  // An absent DHCP section does not count as ignored; only an explicit DhcpIgnore does.
  const bool dhcp_ignored = snap.DHCP && snap.DHCP->DhcpIgnore;
  ResolveEffect(ctx, policy, device.mac, dhcp_ignored);
  PolicyRead out{.reply = {}, .mac = device.mac, .dhcp_ignored = dhcp_ignored};
  out.reply.result.emplace().policy = std::move(policy);
  return out;
}

std::optional<DevicePolicyError> DeviceNetworkPolicyModule::StaticIPConflict(
    const Result<std::vector<dhcp::LANStaticAssigned>>& statics, std::string_view mac,
    const dhcp::StaticAssignmentWriteInput& in) {
  // Only a bound reservation with an address can conflict; an unbound or address-less request
  // skips the test.
  if (!in.BindIP || in.AssignedIP.empty()) return std::nullopt;
  // A list that cannot be read holds no conflict.
  if (!statics) return std::nullopt;
  // A MAC that does not normalise is never the device's own.
  const std::string own = net::NormalizeInventoryMAC(mac);
  for (const dhcp::LANStaticAssigned& s : *statics) {
    // Unbound entries are skipped; a stored address is trimmed before it is compared with the
    // already normalised input address.
    if (!s.bindIP || TrimSpace(s.assignedIP) != in.AssignedIP) continue;
    // Another entry bound to the same address conflicts unless its MAC normalises to the device's
    // own; if the device's MAC does not normalise, every such entry conflicts.
    if (own.empty() || net::NormalizeInventoryMAC(s.assignedMac) != own) {
      return journal::Refusal(kAddressConflict, kMsgAddressReserved);
    }
  }
  return std::nullopt;
}

Result<DeviceNetworkPolicyPlanResponse> DeviceNetworkPolicyModule::Plan(const Context& ctx,
                                                                       const DeviceNetworkPolicyApplyRequest* req) {
  DeviceNetworkPolicyPlanResponse out;
  DeviceNetworkPolicyPlanResult& plan = out.result.emplace();
  // Every plan names restoring the task snapshot as its recovery action, whether or not it is
  // refused.
  plan.recovery_action = std::string(journal::kRecoverRestoreTaskSnapshot);
  if (!RequestComplete(req)) {
    plan.error = journal::Refusal(journal::kCodeValidationFailed, kMsgNetworkRequestRequired);
    return out;
  }
  if (!device_policy_ || !gateway_) return Fail(std::string(kErrNetworkPolicyModuleUnavailable));
  plan.device_id = req->device_id;
  // The static list comes with the policy: one read for the conflict test.
  Result<DevicePolicyReplyWithStatics> read = device_policy_->GetWithStatics(ctx, req->device_id);
  if (!read) return Fail(read.error());
  const std::optional<models::DevicePolicyResult>& found = read->reply.result;
  if (found && found->error) {
    plan.error = found->error;
    return out;
  }
  // A device with neither policy nor error returns the plan as it stands, without setting
  // can_apply.
  if (!found || !found->policy) return out;
  const models::DevicePolicy& device = *found->policy;

  Result<gateway::gatewayPolicyExecutionPlan> exec =
      gateway_->plan(ctx, {.action = "assign", .deviceId = req->device_id, .targetId = req->target_id});
  if (!exec) return Fail(exec.error());

  plan.version = exec->State.Version;
  // The rollback point is the state version the plan was made on.
  plan.rollback_point = plan.version;
  plan.current = {.target_id = TargetIn(exec->State, device.mac),
                  .static_policy = publicAddressPolicy(device.static_policy)};
  plan.desired = {.target_id = req->target_id, .static_policy = *req->static_policy};
  // A plan the gateway cannot apply returns with current and desired filled in, carrying the
  // gateway's error if it gave one.
  if (!exec->Public || exec->Public->error || !exec->Public->canApply) {
    if (exec->Public) plan.error = exec->Public->error;
    return out;
  }
  if (!req->expected_version.empty() && req->expected_version != plan.version) {
    plan.error = journal::Refusal(journal::kCodeConflict, kMsgNetworkPlanStale);
    return out;
  }
  // Normalising also validates the input; its error text becomes the refusal message.
  Result<dhcp::StaticAssignmentWriteInput> in =
      dhcp::normalizeStaticAssignmentInput(networkPolicyStaticInput(device.mac, *req->static_policy));
  if (!in) {
    plan.error = journal::Refusal(journal::kCodeValidationFailed, in.error().text());
    return out;
  }
  if (std::optional<DevicePolicyError> conflict = StaticIPConflict(read->statics, device.mac, *in)) {
    plan.error = std::move(conflict);
    return out;
  }
  if (!deviceStaticPolicyEqual(device.static_policy, req->static_policy)) {
    plan.changes.push_back({.kind = "address", .description = "change address reservation"});
  }
  if (exec->Public->HasChanges()) {
    plan.changes.push_back({.kind = "internet_path", .description = "change device internet path"});
  }
  // Either kind of change lists dnsmasq for reload and sets requires_renewal; an unchanged plan
  // lists neither but can still apply.
  if (!plan.changes.empty()) {
    plan.reload_services = {"dnsmasq"};
    plan.requires_renewal = true;
  }
  plan.can_apply = true;
  return out;
}

Result<DeviceNetworkPolicyResponse> DeviceNetworkPolicyModule::Apply(const Context& ctx,
                                                                    const DeviceNetworkPolicyApplyRequest* req) {
  // Inside a group batch the batch holds "dhcp" and runs its devices one
  // after another; with its collector the writer only queues, and the batch
  // records the effect once it knows how its commit ended.
  const bool in_batch = groupBatchFrom(ctx) != nullptr;
  // Whether taken or not, lk unlocks on every return path as it leaves scope.
  std::unique_lock<std::mutex> lk(mu_, std::defer_lock);
  if (!insideGroupBatch(ctx)) lk.lock();

  const std::string_view task = journal::kTaskNetwork;
  // The transaction early refusals carry; the key is empty when req is null.
  const TaskTransaction rejected = journal::RejectedTransaction(task, req ? req->idempotency_key : "");
  if (!RequestComplete(req)) return NetworkRefused(journal::Refusal(journal::kCodeValidationFailed, kMsgNetworkRequestRequired), rejected);
  if (!device_policy_ || !gateway_) return Fail(std::string(kErrNetworkPolicyModuleUnavailable));

  // From here to the reply /etc/config/dhcp is ours alone: the version test
  // and the writer's snapshot see the file that is written.
  ports::PackageLock held;
  // The lock lasts until held is destroyed at return; inside a batch held stays empty.
  if (!insideGroupBatch(ctx)) held = ports::LockPackage("dhcp");

  // The encoded request is the payload the journal compares for idempotency; if it cannot be
  // encoded, the refusal carries no transaction.
  Result<std::string> payload = json::Encode(json::ToValue(*req));
  if (!payload) {
    return NetworkRefused(journal::Refusal(journal::kCodeTransactionUnavailable, journal::kMsgTransactionUnavailable));
  }

  // Steps 3 to 8: what the change is made from, and the tests on it. A
  // refusal comes back as the reply to answer; errors end the call.
  std::optional<models::DevicePolicy> device;
  std::string current_target;
  std::optional<gateway::gatewayPolicyExecutionPlan> exec;
  std::optional<dhcp::StaticAssignmentWriteInput> input;
  // check fills device, exec, current_target and input as it goes. It returns nullopt when every
  // test passes, a reply for a refusal, and an error otherwise. The not-found refusal from the
  // device read carries no transaction; the later refusals carry the rejected one.
  auto check = [&]() -> Result<std::optional<DeviceNetworkPolicyResponse>> {
    // The static list comes with the policy: one read for the conflict test.
    Result<DevicePolicyReplyWithStatics> read = device_policy_->GetWithStatics(ctx, req->device_id);
    if (!read) return Fail(read.error());
    const models::DevicePolicyResult* found = read->reply.result ? &*read->reply.result : nullptr;
    if (found == nullptr || found->error || !found->policy) {
      return NetworkRefused(found != nullptr && found->error ? *found->error : journal::Refusal(kNotFound, kMsgNetworkPolicyUnavailable));
    }
    device = *found->policy;
    Result<gateway::gatewayPolicyExecutionPlan> planned = gateway_->plan(ctx, {.action = "assign",
                                                                                .deviceId = req->device_id,
                                                                                .targetId = req->target_id,
                                                                                .expectedVersion = req->expected_version});
    if (!planned) return Fail(planned.error());
    exec = std::move(*planned);
    current_target = TargetIn(exec->State, device->mac);
    if (!exec->Public || exec->Public->error || !exec->Public->canApply) {
      return NetworkRefused(exec->Public && exec->Public->error ? *exec->Public->error
                                                          : journal::Refusal(kNotFound, kMsgNetworkPolicyUnavailable),
                     rejected);
    }
    // The version is also tested here against the state the plan returned.
    if (!req->expected_version.empty() && req->expected_version != exec->State.Version) {
      return NetworkRefused(journal::Refusal(journal::kCodeConflict, kMsgNetworkApplyStale), rejected);
    }
    Result<dhcp::StaticAssignmentWriteInput> in =
        dhcp::normalizeStaticAssignmentInput(networkPolicyStaticInput(device->mac, *req->static_policy));
    if (!in) return NetworkRefused(journal::Refusal(journal::kCodeValidationFailed, in.error().text()), rejected);
    input = std::move(*in);
    if (std::optional<DevicePolicyError> conflict = StaticIPConflict(read->statics, device->mac, *input)) {
      return NetworkRefused(std::move(*conflict), rejected);
    }
    return std::nullopt;
  };

  // A retry of a recorded change goes straight to the journal's replay: its
  // expected version went stale with the change it repeats.
  bool replay_first = false;
  if (!req->idempotency_key.empty()) {
    Result<journal::TaskLookup> seen = transactions_->Lookup(ctx, task, req->idempotency_key, *payload);
    // Only a same-payload match skips the checks; a lookup error or a different payload runs them.
    replay_first = seen && *seen == journal::TaskLookup::kSamePayload;
  }
  if (!replay_first) {
    Result<std::optional<DeviceNetworkPolicyResponse>> refused = check();
    if (!refused) return Fail(refused.error());
    if (*refused) return std::move(**refused);
  }

  journal::StagedTask started = journal::StartStagedTask(*transactions_, ctx, task, req->idempotency_key, *payload);
  if (started.start == journal::TaskStart::kRefused) return NetworkRefused(std::move(*started.error), started.transaction);
  TaskTransaction tx = std::move(*started.transaction);
  // A replay answers with a fresh read of the device, not with a stored reply.
  if (started.start == journal::TaskStart::kReplay) {
    Result<DeviceNetworkPolicyResponse> again = Get(ctx, req->device_id);
    if (!again) return Fail(again.error());
    return WithTransaction(std::move(*again), tx);
  }
  // device is unset only when the checks were skipped for a replay but the journal started a new
  // task instead.
  if (!device) {
    // The record looked up a moment ago is gone (dropped by age): a new task
    // after all, checked as one.
    Result<std::optional<DeviceNetworkPolicyResponse>> refused = check();
    if (!refused) return Fail(refused.error());
    if (*refused) {
      (void)transactions_->Advance(ctx, &tx, journal::kStageValidate, journal::kStatusRejected, "");
      return WithTransaction(std::move(**refused), tx);
    }
  }

  // Nothing would change: the task is recorded as unchanged and answered with a fresh read, and
  // the writer is never called.
  if (deviceStaticPolicyEqual(device->static_policy, req->static_policy) && !exec->Public->HasChanges()) {
    (void)transactions_->Advance(ctx, &tx, journal::kStageVerify, journal::kStatusUnchanged, "");
    Result<DeviceNetworkPolicyResponse> now = Get(ctx, req->device_id);
    if (!now) return Fail(now.error());
    return WithTransaction(std::move(*now), tx);
  }
  // Without a writer the task fails at validate, and retry is the recovery action.
  if (!writer_) {
    (void)transactions_->Advance(ctx, &tx, journal::kStageValidate, journal::kStatusFailed, journal::kRecoverRetry);
    return NetworkRefused(journal::Refusal(journal::kCodeApplyFailed, kMsgWriterUnavailable), tx);
  }

  (void)transactions_->Advance(ctx, &tx, journal::kStageApply, journal::kStatusInProgress,
                               journal::kRecoverRestoreTaskSnapshot);
  // In a batch the writer queues this change; the effect travels with it so the batch can record
  // it after its commit or rollback.
  groupBatchNetworkChange change{.input = *input, .route = *exec, .effect = std::nullopt};
  if (in_batch) {
    // The batch records the effect once it knows whether its commit held.
    change.effect = groupBatchNetworkEffect{.device_id = req->device_id,
                                            .target_id = req->target_id,
                                            .current_target_id = current_target,
                                            .version = exec->State.Version,
                                            .static_policy = req->static_policy};
  }
  const Status written = writer_->Apply(ctx, change);

  if (!written) {
    // Outside a batch the failure is recorded at once; in a batch the batch records it after its
    // rollback.
    if (!in_batch) {
      (void)effects_->RecordFailure(ctx, req->device_id, req->target_id, current_target, exec->State.Version,
                                    req->static_policy, std::string(kReasonServerApplyFailed));
    }
    std::string stage(journal::kStageRollback), status(journal::kStatusRolledBack);
    // The writer's error may name its own stage and status; any other error counts as rolled back.
    if (const networkPolicyApplyError* staged = FindNetworkPolicyApplyError(written.error())) {
      stage = staged->stage;
      status = staged->status;
    }
    // Recovery-required asks for the task snapshot to be restored; every other status can be
    // retried.
    const std::string_view action =
        status == journal::kStatusRecoveryRequired ? journal::kRecoverRestoreTaskSnapshot : journal::kRecoverRetry;
    (void)transactions_->Advance(ctx, &tx, stage, status, action);
    Result<DeviceNetworkPolicyResponse> now = Get(ctx, req->device_id);
    if (!now) return Fail(now.error());
    DeviceNetworkPolicyResponse reply = WithTransaction(std::move(*now), tx);
    // The error code is the status and the message is the writer's text; the reply still carries
    // the policy as read after the failure.
    reply.result->error = journal::Refusal(status, written.error().text());
    return reply;
  }

  (void)transactions_->Advance(ctx, &tx, journal::kStageVerify, journal::kStatusInProgress,
                               journal::kRecoverRebuildObservationRecord);
  // The change is in force from here on: a read that fails now is logged and
  // the reply is still a success, without a policy.
  std::optional<PolicyRead> last;
  if (Result<PolicyRead> now = Read(ctx, req->device_id); !now) {
    logger::ServiceLog().Warnf("device network policy {}: applied, but reading it back failed: {}", req->device_id,
                       now.error().text());
  } else if (now->reply.result && now->reply.result->policy) {
    last = std::move(*now);
  }
  // In a batch the batch records the effect later; a failed read-back records none here.
  if (last && !in_batch) {
    DeviceNetworkPolicy& policy = *last->reply.result->policy;
    Status recorded =
        effects_->RecordApplied(ctx, req->device_id, req->target_id, policy.version, req->static_policy);
    // When the record fails, the task is marked recovery-required and the reply keeps the
    // read-back policy alongside the error.
    if (!recorded) {
      (void)transactions_->Advance(ctx, &tx, journal::kStageRecover, journal::kStatusRecoveryRequired,
                                   journal::kRecoverRebuildObservationRecord);
      DeviceNetworkPolicyResponse reply = WithTransaction(std::move(last->reply), tx);
      reply.result->error = journal::Refusal(kEffectRecordFailed, kMsgEffectRecordFailed);
      return reply;
    }
    // Only the effect can differ from the read above (nothing else was
    // written since, and "dhcp" is still held): resolve it again so the
    // reply shows the record just made.
    ResolveEffect(ctx, policy, last->mac, last->dhcp_ignored);
  }
  (void)transactions_->Advance(ctx, &tx, journal::kStageVerify, journal::kStatusCommitted, "");
  // A failed read-back still answers committed and changed, with the transaction but no policy.
  DeviceNetworkPolicyResponse reply = last ? std::move(last->reply) : DeviceNetworkPolicyResponse{};
  reply = WithTransaction(std::move(reply), tx);
  reply.result->changed = true;
  return reply;
}

std::shared_ptr<DeviceNetworkPolicyModule> NewDefaultDeviceNetworkPolicyModule(
    std::shared_ptr<devices::DeviceInventorySnapshotter> inventory, std::shared_ptr<DevicePolicyModule> device_policy,
    std::shared_ptr<gateway::GatewayPolicyModule> gateway,
    std::shared_ptr<journal::TaskTransactionJournal> transactions, std::shared_ptr<dhcp::DhcpWritePort> dhcp_write) {
  // The default module writes through the system writer on the given DHCP write port and records
  // effects in the default effect module.
  return std::make_shared<DeviceNetworkPolicyModule>(std::move(inventory), std::move(device_policy), std::move(gateway),
                                                     NewSystemDeviceNetworkPolicyWriter(std::move(dhcp_write)),
                                                     NewDefaultPolicyEffectModule(), std::move(transactions));
}

}  // namespace tl::devicepolicy
