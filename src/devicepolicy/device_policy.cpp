/*
 * Serves a single device's speed, access and static-address policy: reading it, planning a change
 * and applying one. Apply validates the request, then reads the current policy and tests it
 * against capability, the rate-limit report and existing address reservations. It then runs the
 * change through the task journal: begin, snapshot, write, verify and commit, with a rollback to
 * the snapshot when a step fails. Outside a group batch, calls are serialised by the module mutex
 * and a per-package lock. The version handed out is a hash of the policy, and Apply compares a
 * caller's expected_version against it.
 */
#include "devicepolicy/device_policy.h"

#include "core/patterns.h"
#include "core/sha256.h"
#include "core/text.h"
#include "devicepolicy/group_batch.h"
#include "journal/staged_apply.h"
#include "json/record.h"
#include "net/address.h"
#include "ports/package_lock.h"
#include "ratelimit/rate_limit.h"

namespace tl::devicepolicy {
namespace {

using models::DevicePolicy;
using models::DevicePolicyApplyRequest;
using models::DevicePolicyError;
using models::DevicePolicyResponse;
using models::TaskTransaction;

// Used both for malformed requests and for failed store reads, so a missing device reports the
// same code as a bad field.
constexpr const char* kValidationFailed = "validation_failed";

// A refusal or failure: the envelope and "result"."error", with the
// transaction when the step has one.
DevicePolicyResponse Refused(DevicePolicyError err, std::optional<TaskTransaction> tx = std::nullopt) {
  // The envelope gets success -1, the module scope and the message text, while the full error
  // (code and message) goes into the result beside any transaction.
  DevicePolicyResponse out;
  out.envelope.success = -1;
  out.envelope.scope = kScopeDevicePolicy;
  out.envelope.error = err.message;
  models::DevicePolicyResult& r = out.result.emplace();
  r.error = std::move(err);
  r.transaction = std::move(tx);
  return out;
}

// The version is recomputed from the policy actually returned, so the reply's version is the one a
// follow-up Apply must send as expected_version.
DevicePolicyResponse Succeeded(DevicePolicy policy, bool changed, std::optional<TaskTransaction> tx) {
  policy.version = devicePolicyVersion(&policy);
  DevicePolicyResponse out;
  models::DevicePolicyResult& r = out.result.emplace();
  r.policy = std::move(policy);
  r.changed = changed;
  r.transaction = std::move(tx);
  return out;
}

// The capability of the request's kind.
std::optional<DevicePolicyError> CapabilityTest(const DevicePolicy& p, std::string_view kind) {
  // If the kind has no capability entry, the request is refused as unavailable. "available"
  // passes. "not_installed" maps to dependency_not_installed, "error" maps to apply_failed, and
  // any other state maps to validation_failed. The capability's reason becomes the message when it
  // is non-empty.
  auto it = p.capabilities.find(std::string(kind));
  if (it == p.capabilities.end()) return journal::Refusal(kValidationFailed, kMsgUnavailable);
  const models::Capability& c = it->second;
  if (c.state == "available") return std::nullopt;
  std::string_view message = c.reason.empty() ? std::string_view(kMsgUnavailable) : std::string_view(c.reason);
  std::string_view code = c.state == "not_installed" ? "dependency_not_installed"
                          : c.state == "error"        ? journal::kCodeApplyFailed
                                                      : kValidationFailed;
  return journal::Refusal(code, message);
}

// Only an enabling speed request can be refused by the report.
std::optional<DevicePolicyError> EnforcementTest(const DevicePolicy& p, const DevicePolicyApplyRequest& req) {
  // The refusal code is the report's own reason string, and rateLimitReasonMessage supplies its
  // text. A missing report lets the request through.
  if (req.kind != "speed" || !req.speed || !req.speed->enabled) return std::nullopt;
  if (!p.rate_limit || p.rate_limit->canApply) return std::nullopt;
  return journal::Refusal(p.rate_limit->reason, rateLimitReasonMessage(p.rate_limit->reason));
}

// Only an enabling static request is tested against every reservation.
bool NeedsStaticList(const DevicePolicyApplyRequest& req) {
  return req.kind == "static" && req.static_policy && req.static_policy->enabled;
}

// The device's policy and, when the request is tested against it, the
// static list from the same read.
Result<DevicePolicyWithStatics> ReadCurrent(const Context& ctx, devicePolicyStore& store,
                                            const DevicePolicyApplyRequest& req) {
  // Both the policy and the reservation list come from one store call, so the conflict test sees
  // the same read as the policy.
  if (NeedsStaticList(req)) return store.GetWithStatics(ctx, req.device_id);
  Result<DevicePolicy> p = store.Get(ctx, req.device_id);
  if (!p) return Fail(p.error());
  // Not read: a caller that tested against it would find a conflict-free
  // empty list, so it says so instead.
  return DevicePolicyWithStatics{.policy = std::move(*p), .statics = Fail(kErrStaticListNotRead)};
}

std::optional<DevicePolicyError> ConflictTest(const DevicePolicyApplyRequest& req, const DevicePolicy& current,
                                              const Result<std::vector<dhcp::LANStaticAssigned>>& statics) {
  if (!NeedsStaticList(req)) return std::nullopt;
  // A failed or unread list, including kErrStaticListNotRead, refuses as apply_failed rather than
  // passing as if there were no conflicts.
  if (!statics) return journal::Refusal(journal::kCodeApplyFailed, statics.error().text());
  // A MAC that does not normalise is never the device's own.
  const std::string own = net::NormalizeInventoryMAC(current.mac);
  for (const dhcp::LANStaticAssigned& s : *statics) {
    if (s.assignedIP != req.static_policy->assigned_ip) continue;
    if (own.empty() || net::NormalizeInventoryMAC(s.assignedMac) != own) return journal::Refusal("conflict", kMsgAddressTaken);
  }
  return std::nullopt;
}

// Decides whether the request would leave the stored policy as it is. An absent request or stored
// value counts as that kind's default, and an absent stored access counts as network access
// allowed. An unknown kind is never unchanged.
bool Unchanged(const DevicePolicyApplyRequest& req, const DevicePolicy& p) {
  if (req.kind == "speed") {
    // A speed nobody could observe (no provider in force, no route) is the
    // zero policy: against it a lifted limit would read "unchanged" while the
    // provider still throttles the device, so the request goes on to the
    // provider. An enabling one never gets here: the report refuses it.
    if (p.rate_limit && ratelimit::rateLimitSpeedUnobserved(*p.rate_limit)) return false;
    const models::DeviceSpeedPolicy want = req.speed.value_or(models::DeviceSpeedPolicy{});
    const models::DeviceSpeedPolicy have = p.speed.value_or(models::DeviceSpeedPolicy{});
    if (want.enabled != have.enabled) return false;
    // Two disabled speeds are equal whatever their numbers. For example, want {disabled, 10, 10}
    // against have {disabled, 0, 0} is unchanged.
    return !want.enabled || (want.upload_speed == have.upload_speed && want.download_speed == have.download_speed);
  }
  if (req.kind == "access") {
    return req.access.value_or(models::DeviceAccessPolicy{}).network_access ==
           p.access.value_or(models::DeviceAccessPolicy{.network_access = true}).network_access;
  }
  if (req.kind == "static") {
    const models::DeviceStaticPolicy want = req.static_policy.value_or(models::DeviceStaticPolicy{});
    const models::DeviceStaticPolicy have = p.static_policy.value_or(models::DeviceStaticPolicy{});
    if (want.enabled != have.enabled) return false;
    // For enabled static policies the whole struct must match, so a changed hostname alone counts
    // as a change.
    return !want.enabled || want == have;
  }
  return false;
}

// The package a change of the kind writes.
std::string_view PackageOf(std::string_view kind) {
  // Picks the package whose lock Apply takes. "static" and any unknown kind map to dhcp.
  if (kind == "access") return "firewall";
  if (kind == "speed") return "eqos";
  return "dhcp";
}

}  // namespace

std::string_view devicePolicyTask(std::string_view kind) {
  // Picks the journal task name. Together with the idempotency key it identifies a recorded
  // transaction, so static changes and restriction changes never share a key space.
  return kind == "static" ? journal::kTaskNetwork : journal::kTaskRestrictions;
}

// Only the device id, MAC and the three policies feed the hash. Capability and rate-limit report
// changes therefore never alter the version, and a null policy gives the empty version.
std::string devicePolicyVersion(const DevicePolicy* policy) {
  if (policy == nullptr) return "";
  json::Value v = json::Value::object();
  json::ObjectWriter(v)
      .Field("deviceId", policy->device_id)
      .Field("mac", policy->mac)
      .Field("static", policy->static_policy)
      .Field("speed", policy->speed)
      .Field("access", policy->access);
  Result<std::string> text = json::Encode(v);
  return Sha256Hex(text ? *text : "");
}

// The device id is checked first and only needs to be non-blank after trimming. A disabled speed
// accepts any numbers, and a disabled static policy skips the IP and hostname checks. Any kind
// other than speed, access and static is refused.
std::optional<DevicePolicyError> validateDevicePolicyRequest(const DevicePolicyApplyRequest* req) {
  if (req == nullptr || TrimSpace(req->device_id).empty()) return journal::Refusal(kValidationFailed, kMsgDeviceIdRequired);
  if (req->kind == "speed") {
    if (!req->speed) return journal::Refusal(kValidationFailed, kMsgSpeedRequired);
    if (req->speed->enabled && (req->speed->upload_speed <= 0 || req->speed->download_speed <= 0)) {
      return journal::Refusal(kValidationFailed, kMsgSpeedLimits);
    }
    return std::nullopt;
  }
  if (req->kind == "access") {
    if (!req->access) return journal::Refusal(kValidationFailed, kMsgAccessRequired);
    return std::nullopt;
  }
  if (req->kind == "static") {
    if (!req->static_policy) return journal::Refusal(kValidationFailed, kMsgStaticRequired);
    if (!req->static_policy->enabled) return std::nullopt;
    // IPv6, the mapped form included, is refused.
    std::optional<net::IPAddress> ip = net::ParseIPAddress(TrimSpace(req->static_policy->assigned_ip));
    // The address is trimmed before parsing, and only family 4 passes.
    if (!ip || ip->family != 4) return journal::Refusal(kValidationFailed, kMsgIPv4Required);
    // An empty hostname is allowed. A non-empty one must match the host-name pattern after
    // trimming.
    if (!req->static_policy->hostname.empty() &&
        !MatchesPattern(Pattern::kHostName, TrimSpace(req->static_policy->hostname))) {
      return journal::Refusal(kValidationFailed, kMsgHostname);
    }
    return std::nullopt;
  }
  return journal::Refusal(kValidationFailed, kMsgUnknownKind);
}

// Only the two reasons the rate-limit module names have their own messages. Every other reason,
// including an empty one, falls back to one generic message.
std::string_view rateLimitReasonMessage(std::string_view reason) {
  if (reason == "execution_node_unavailable") return ratelimit::kExecutionNodeUnavailableMessage;
  if (reason == "address_reservation_required") return ratelimit::kAddressReservationRequiredMessage;
  return "当前无法安全应用设备限速";
}

// A null journal is replaced by an in-memory one, so transactions_ is never null. The store may be
// null, and every public method then fails with kErrModuleUnavailable.
DevicePolicyModule::DevicePolicyModule(std::shared_ptr<devicePolicyStore> store,
                                       std::shared_ptr<journal::TaskTransactionJournal> transactions)
    : store_(std::move(store)),
      transactions_(transactions ? std::move(transactions) : journal::NewMemoryTaskTransactionJournal()) {}

// A blank id or a failed store read comes back as a refusal reply (validation_failed with the
// store's text), not as a Fail. Success carries changed false and no transaction.
Result<DevicePolicyResponse> DevicePolicyModule::Get(const Context& ctx, std::string_view device_id) {
  if (!store_) return Fail(kErrModuleUnavailable);
  std::string_view id = TrimSpace(device_id);
  if (id.empty()) return Refused(journal::Refusal(kValidationFailed, kMsgDeviceIdRequired));
  Result<DevicePolicy> p = store_->Get(ctx, id);
  if (!p) return Refused(journal::Refusal(kValidationFailed, p.error().text()));
  return Succeeded(std::move(*p), false, std::nullopt);
}

// Every refusal here is paired with kErrStaticListNotRead, so a caller cannot mistake a refused
// read for an empty, conflict-free reservation list.
Result<DevicePolicyReplyWithStatics> DevicePolicyModule::GetWithStatics(const Context& ctx,
                                                                        std::string_view device_id) {
  if (!store_) return Fail(kErrModuleUnavailable);
  std::string_view id = TrimSpace(device_id);
  if (id.empty()) {
    return DevicePolicyReplyWithStatics{Refused(journal::Refusal(kValidationFailed, kMsgDeviceIdRequired)),
                                        Fail(kErrStaticListNotRead)};
  }
  Result<DevicePolicyWithStatics> p = store_->GetWithStatics(ctx, id);
  if (!p) {
    return DevicePolicyReplyWithStatics{Refused(journal::Refusal(kValidationFailed, p.error().text())),
                                        Fail(kErrStaticListNotRead)};
  }
  return DevicePolicyReplyWithStatics{Succeeded(std::move(p->policy), false, std::nullopt), std::move(p->statics)};
}

// Store errors propagate as a Fail, unlike Get, which turns them into refusals.
Result<DevicePolicyRulesResponse> DevicePolicyModule::ListRules(const Context& ctx) {
  if (!store_) return Fail(kErrModuleUnavailable);
  Result<DevicePolicyRulesResult> rules = store_->ListRules(ctx);
  if (!rules) return Fail(rules.error());
  DevicePolicyRulesResponse out;
  out.result = std::move(*rules);
  return out;
}

// A dry run that writes nothing and opens no journal entry. Validation runs before the store
// check, so a malformed request gets a plan error even without a store. Refusals land in
// plan.error, and the call itself still succeeds.
Result<DeviceRestrictionPlanResponse> DevicePolicyModule::Plan(const Context& ctx, const DevicePolicyApplyRequest& req) {
  DeviceRestrictionPlanResponse out;
  DeviceRestrictionPlanResult& plan = out.result.emplace();
  plan.recovery_action = journal::kRecoverRestoreTaskSnapshot;
  if (auto err = validateDevicePolicyRequest(&req)) {
    plan.error = std::move(err);
    return out;
  }
  if (!store_) return Fail(kErrModuleUnavailable);
  plan.device_id = req.device_id;
  plan.kind = req.kind;
  Result<DevicePolicyWithStatics> read = ReadCurrent(ctx, *store_, req);
  if (!read) {
    plan.error = journal::Refusal(kValidationFailed, read.error().text());
    return out;
  }
  const DevicePolicy* current = &read->policy;
  plan.version = devicePolicyVersion(current);
  // The rollback point is the version read here, the state a later Apply's snapshot would restore.
  plan.rollback_point = plan.version;
  std::optional<DevicePolicyError> refusal = CapabilityTest(*current, req.kind);
  // The tests run in the same order as in Apply, and only the first refusal is reported.
  if (!refusal) refusal = EnforcementTest(*current, req);
  if (!refusal) refusal = ConflictTest(req, *current, read->statics);
  if (refusal) {
    plan.error = std::move(refusal);
    return out;
  }
  if (req.kind == "speed") {
    plan.current_speed = current->speed.value_or(models::DeviceSpeedPolicy{});
    plan.desired_speed = req.speed;
    // eqos is listed for reload only when there is no rate-limit report or its provider is eqos.
    // Another provider leaves the reload list empty.
    if (!current->rate_limit || current->rate_limit->provider == "eqos") plan.reload_services = {"eqos"};
  } else if (req.kind == "access") {
    plan.current_access = current->access.value_or(models::DeviceAccessPolicy{.network_access = true});
    plan.desired_access = req.access;
    plan.reload_services = {"firewall"};
  } else {
    // Static requests pass all the tests above but cannot be planned here, and can_apply stays
    // false.
    plan.error = journal::Refusal(kValidationFailed, kMsgStaticPlan);
    return out;
  }
  // can_apply is set even when nothing differs, in which case the plan simply has no changes.
  if (!Unchanged(req, *current)) plan.changes.push_back({.kind = req.kind, .description = kChangeDescription});
  plan.can_apply = true;
  return out;
}

// The order is: validate, lock, encode, test, begin in the journal, then either replay, report
// unchanged, or snapshot, write, verify and commit. Every refusal after Begin carries the journal
// transaction, and earlier refusals carry the rejected one.
Result<DevicePolicyResponse> DevicePolicyModule::Apply(const Context& ctx, const DevicePolicyApplyRequest& req) {
  if (!store_) return Fail(kErrModuleUnavailable);
  // Inside a group batch the batch holds the packages and serialises its
  // calls: with its collector the store only queues; without (the batch's
  // quota step lifting or setting a block) the change is written at once
  // under the batch's firewall lock.
  const bool in_batch = insideGroupBatch(ctx);
  std::unique_lock<std::mutex> lk(mu_, std::defer_lock);
  // Outside a batch, the module mutex serialises every Apply for the whole call.
  if (!in_batch) lk.lock();

  const std::string task(devicePolicyTask(req.kind));
  // Built before anything is journaled, so that refusals raised before Begin still report a
  // transaction for this task and key.
  const TaskTransaction rejected = journal::RejectedTransaction(task, req.idempotency_key);
  if (auto err = validateDevicePolicyRequest(&req)) return Refused(std::move(*err), rejected);

  // From here to the reply the file the kind writes is ours alone.
  ports::PackageLock held;
  // The package lock is taken only after validation, so a malformed request never waits on it.
  if (!in_batch) held = ports::LockPackage(PackageOf(req.kind));

  // The whole request is the payload the journal compares, which lets it tell a same-key retry
  // from a different request under that key.
  Result<std::string> payload = json::Encode(json::ToValue(req));
  if (!payload) return Refused(journal::Refusal(journal::kCodeTransactionUnavailable, journal::kMsgTransactionUnavailable));

  // Steps 4 to 7: the current policy and the tests against it.
  std::optional<DevicePolicy> current;
  // Fills current as a side effect, which the later steps rely on. The stale-version test comes
  // before the capability, enforcement and conflict tests, and an empty expected_version skips it.
  auto check = [&]() -> std::optional<DevicePolicyError> {
    Result<DevicePolicyWithStatics> read = ReadCurrent(ctx, *store_, req);
    if (!read) return journal::Refusal(kValidationFailed, read.error().text());
    current = std::move(read->policy);
    if (!req.expected_version.empty() && req.expected_version != devicePolicyVersion(&*current)) {
      return journal::Refusal(journal::kCodeConflict, kMsgStale);
    }
    std::optional<DevicePolicyError> refusal = CapabilityTest(*current, req.kind);
    if (!refusal) refusal = EnforcementTest(*current, req);
    if (!refusal) refusal = ConflictTest(req, *current, read->statics);
    return refusal;
  };

  // A retry of a recorded change goes straight to the journal's replay: its
  // expected version went stale with the change it repeats.
  bool replay_first = false;
  if (!req.idempotency_key.empty()) {
    // A failed lookup counts as not seen, so the full check runs.
    Result<journal::TaskLookup> seen = transactions_->Lookup(ctx, task, req.idempotency_key, *payload);
    replay_first = seen && *seen == journal::TaskLookup::kSamePayload;
  }
  if (!replay_first) {
    if (auto refusal = check()) return Refused(std::move(*refusal), rejected);
  }

  Result<journal::TaskTransactionBegin> begun = transactions_->Begin(ctx, task, req.idempotency_key, *payload);
  if (!begun) return Refused(journal::Refusal(journal::kCodeTransactionUnavailable, journal::kMsgTransactionUnavailable));
  TaskTransaction tx = begun->transaction;
  // The journal reported a conflict on this idempotency key, so nothing is written and the
  // transaction it returned is attached.
  if (begun->conflict) return Refused(journal::Refusal(journal::kCodeConflict, journal::kMsgKeyConflict), tx);
  // A replay writes nothing. It re-reads the device, then returns the journal's recorded refusal
  // if there is one, or otherwise the current policy with changed false.
  if (begun->replay) {
    Result<DevicePolicy> again = store_->Get(ctx, req.device_id);
    if (!again) return Refused(journal::Refusal(journal::kCodeApplyFailed, again.error().text()), tx);
    if (auto refusal = journal::ReplayRefusal(tx)) return Refused(std::move(*refusal), tx);
    return Succeeded(std::move(*again), false, tx);
  }
  // current is still empty only when the check was skipped for an expected replay and Begin did
  // not replay after all.
  if (!current) {
    // The record looked up a moment ago is gone (dropped by age): this is a
    // new task after all, checked as one.
    if (auto refusal = check()) {
      (void)transactions_->Advance(ctx, &tx, journal::kStageValidate, journal::kStatusRejected, "");
      // The transaction is first advanced to rejected at the validate stage, so the journal does
      // not keep the task open.
      return Refused(std::move(*refusal), tx);
    }
  }

  // A change that would alter nothing is recorded as unchanged at verify, without a snapshot or a
  // write.
  if (Unchanged(req, *current)) {
    (void)transactions_->Advance(ctx, &tx, journal::kStageVerify, journal::kStatusUnchanged, "");
    return Succeeded(std::move(*current), false, tx);
  }

  (void)transactions_->Advance(ctx, &tx, journal::kStageSnapshot, journal::kStatusInProgress, "");
  // Snapshots the one current policy for this kind before anything is written.
  Result<std::shared_ptr<const devicePolicyBackup>> backup = store_->Backup(ctx, req.kind, {&*current, 1});
  // Nothing has been written yet, so a failed snapshot needs no rollback and the recovery advice
  // is a plain retry.
  if (!backup) {
    (void)transactions_->Advance(ctx, &tx, journal::kStageSnapshot, journal::kStatusFailed, journal::kRecoverRetry);
    return Refused(journal::Refusal(journal::kCodeApplyFailed, kMsgNoSnapshot), tx);
  }

  // A failed step puts the snapshot back and says whether that worked.
  auto roll_back = [&](const char* restored_msg, const char* recovery_msg) {
    // A successful restore ends as rolled_back with retry advice. A failed restore ends as
    // recovery_required, pointing at the task snapshot.
    if (store_->Restore(ctx, backup->get())) {
      (void)transactions_->Advance(ctx, &tx, journal::kStageRollback, journal::kStatusRolledBack, journal::kRecoverRetry);
      return Refused(journal::Refusal(journal::kStatusRolledBack, restored_msg), tx);
    }
    (void)transactions_->Advance(ctx, &tx, journal::kStageRecover, journal::kStatusRecoveryRequired,
                                 journal::kRecoverRestoreTaskSnapshot);
    return Refused(journal::Refusal(journal::kStatusRecoveryRequired, recovery_msg), tx);
  };

  (void)transactions_->Advance(ctx, &tx, journal::kStageApply, journal::kStatusInProgress,
                               journal::kRecoverRestoreTaskSnapshot);
  // A failed write restores the snapshot before replying.
  if (Status s = store_->Apply(ctx, req, *current); !s) return roll_back(kMsgApplyRolledBack, kMsgApplyRecovery);

  (void)transactions_->Advance(ctx, &tx, journal::kStageVerify, journal::kStatusInProgress,
                               journal::kRecoverRestoreTaskSnapshot);
  // The reply is built from this re-read, not from the request, so its version reflects what the
  // store now holds.
  Result<DevicePolicy> after = store_->Get(ctx, req.device_id);
  // A failed re-read after a successful write also restores the snapshot, since the result cannot
  // be confirmed.
  if (!after) return roll_back(kMsgVerifyRolledBack, kMsgVerifyRecovery);

  (void)transactions_->Advance(ctx, &tx, journal::kStageVerify, journal::kStatusCommitted, "");
  // The only path that reports changed true, and only after commit is recorded.
  return Succeeded(std::move(*after), true, tx);
}

// Builds the default rate-limit module from the gateway and hands it to the system store along
// with the inventory and LAN services. A null journal is still replaced by the in-memory one in
// the constructor.
std::shared_ptr<DevicePolicyModule> NewDevicePolicyModuleWithRateLimit(
    std::shared_ptr<devices::DeviceInventorySnapshotter> inventory, gateway::GatewayPolicyModule* gateway,
    DevicePolicyLanServices services, std::shared_ptr<journal::TaskTransactionJournal> transactions) {
  std::shared_ptr<ratelimit::RateLimitModule> rate_limit = ratelimit::NewDefaultRateLimitModule(gateway);
  auto store = std::make_shared<systemDevicePolicyStore>(std::move(inventory), std::move(rate_limit),
                                                         std::move(services));
  return std::make_shared<DevicePolicyModule>(std::move(store), std::move(transactions));
}

}  // namespace tl::devicepolicy
