/*
 * Implements export, dry-run planning and confirmed import of the bundle of device groups and
 * quotas. Plan is shared by ImportPlan and ImportApply. It validates and normalises a copy of the
 * bundle, reads the group state for its version and hashes the normalised bundle. A failure comes
 * back as a refusal inside Planned, not as an error. ImportApply reruns Plan and requires the
 * request's checksum and group version to match the fresh plan. It then takes the group lock and
 * gives the insights module callbacks that swap the group file in and back out around the quota
 * write; reconciliation and the audit event follow only when the import reports a change.
 */
#include "devicepolicy/policy_bundle.h"

#include "core/sha256.h"
#include "core/timefmt.h"
#include "journal/staged_apply.h"
#include "json/record.h"
#include "policystore/device_group_rules.h"

namespace tl::devicepolicy {
namespace {

using policystore::DeviceGroupDocument;
using policystore::DeviceGroupState;

// Codes of this module's refusals, used alongside journal's validation and conflict codes.
constexpr std::string_view kCodeIncompatible = "incompatible_version";
constexpr std::string_view kCodeCapacityExceeded = "capacity_exceeded";
constexpr std::string_view kCodeReadFailed = "read_failed";
constexpr std::string_view kCodeConfirmationRequired = "confirmation_required";
constexpr std::string_view kCodeUnavailable = "unavailable";

// Every malformed-bundle case is refused under journal's validation code with the given message.
models::DevicePolicyError Invalid(std::string_view message) {
  return journal::Refusal(journal::kCodeValidationFailed, message);
}

// changed defaults to false, so ImportPlan and an apply that changed nothing both reply with the
// plan alone, and the record writer then leaves "changed" out.
PolicyBundleResponse PlanReply(const PolicyImportPlan& plan, bool changed = false) {
  PolicyBundleResponse out;
  PolicyBundleResult& r = out.result.emplace();
  r.plan = plan;
  r.changed = changed;
  return out;
}

}  // namespace

// What a successful planning hands the apply: the bundle's group document
// and quotas (normalised by the rules) and the plan.
struct PolicyBundleModule::Planned {
  // Set when planning stopped early; the remaining fields are then only partly filled and are not
  // read by the callers.
  std::optional<models::DevicePolicyError> refusal;
  PolicyImportPlan plan;
  DeviceGroupDocument document;
  std::map<std::string, traffic::TrafficQuota> quotas;
};

// The encoding goes through to_json, so its key order and key set decide the hash; changing that
// writer changes the checksum of every bundle, and a client still holding an older plan checksum
// then gets a conflict.
Result<std::string> PolicyBundleChecksum(const PolicyBundle& bundle) {
  Result<std::string> text = json::Encode(json::ToValue(bundle));
  if (!text) return Fail(text.error());
  return Sha256Hex(*text);
}

PolicyBundleModule::PolicyBundleModule(std::shared_ptr<DeviceGroupModule> groups,
                                       std::shared_ptr<traffic::TrafficInsightsModule> insights,
                                       std::shared_ptr<ports::AuditRecorder> audit, Clock clock)
    : groups_(std::move(groups)), insights_(std::move(insights)), audit_(std::move(audit)), clock_(std::move(clock)) {}

// A failed read of groups or quotas is a plain error, not a refusal; the read state is moved into
// the bundle piece by piece.
Result<PolicyBundleResponse> PolicyBundleModule::Export(const Context& ctx) {
  if (!groups_) return Fail("device group module is unavailable");
  if (!insights_) return Fail("traffic insights are unavailable");
  Result<DeviceGroupState> state = groups_->Read(ctx);
  if (!state) return Fail(state.error());
  auto quotas = insights_->Quotas();
  if (!quotas) return Fail(quotas.error());
  PolicyBundle bundle{.schema_version = kPolicyBundleSchemaVersion,
                      .scope = kPolicyBundleScope,
                      .exported_at = FormatUTCSeconds(clock_.Now()),
                      .global_policy = state->global_policy};
  // Each collection is emplaced before filling, so an empty one stays engaged and is written as []
  // or {} instead of null.
  auto& groups = bundle.groups.emplace();
  for (policystore::DeviceGroup& g : state->groups) groups.emplace_back(std::move(g));
  auto& policies = bundle.device_policies.emplace();
  for (auto& [id, p] : state->device_policies) policies.emplace(id, std::move(p));
  auto& out_quotas = bundle.quotas.emplace();
  for (auto& [id, q] : *quotas) out_quotas.emplace(id, std::move(q));
  PolicyBundleResponse out;
  out.result.emplace().bundle = std::move(bundle);
  return out;
}

PolicyBundleModule::Planned PolicyBundleModule::Plan(const Context& ctx, const PolicyImportRequest* req) {
  Planned out;
  // refuse stores the refusal and returns out, so each early return hands back whatever was filled
  // before it.
  auto refuse = [&out](models::DevicePolicyError e) -> Planned& {
    out.refusal = std::move(e);
    return out;
  };
  // Callers check groups_ before calling Plan, which uses it for the state read further down.
  if (req == nullptr || !req->bundle) return refuse(Invalid("bundle is required"));
  // A copy: the document rules normalise the groups in place, and the
  // checksum is taken over the normalised bundle, as plan and apply both see
  // it.
  PolicyBundle bundle = *req->bundle;
  // Version and scope are checked first, so a foreign bundle is refused as incompatible before its
  // collections are looked at.
  if (bundle.schema_version != kPolicyBundleSchemaVersion || bundle.scope != kPolicyBundleScope) {
    return refuse(journal::Refusal(kCodeIncompatible, "unsupported policy bundle version or scope"));
  }
  if (!bundle.groups || !bundle.device_policies || !bundle.quotas) {
    return refuse(Invalid("bundle collections are required"));
  }
  out.document = DeviceGroupDocument{.schema_version = 1,
                                     .global_policy = bundle.global_policy,
                                     .groups = *bundle.groups,
                                     .device_policies = *bundle.device_policies};
  if (Status s = policystore::ValidateDeviceGroupDocument(out.document); !s) {
    return refuse(Invalid(s.error().text()));
  }
  // The groups validated and normalised in the document are copied back, so the checksum and
  // group_count describe what will actually be written.
  bundle.groups = out.document.groups;
  // The limit applies to the raw map size, before any entry is checked, so an oversized bundle is
  // refused as capacity_exceeded even if some of its entries are null.
  if (bundle.quotas->size() > kPolicyBundleQuotaLimit) {
    return refuse(journal::Refusal(kCodeCapacityExceeded, "traffic quota limit reached"));
  }
  for (const auto& [id, quota] : *bundle.quotas) {
    // The map key must equal the quota's own device_id: key "a" holding device_id "b" is refused,
    // as is a null entry.
    if (!quota || quota->device_id != id) return refuse(Invalid("invalid quota record"));
    if (Status s = traffic::ValidateTrafficQuotaRequest(*quota); !s) return refuse(Invalid(s.error().text()));
    out.quotas.emplace(id, *quota);
  }
  // The store is read only after all validation passes; a failed read becomes a read_failed
  // refusal rather than a plain error.
  Result<DeviceGroupState> state = groups_->Read(ctx);
  if (!state) return refuse(journal::Refusal(kCodeReadFailed, state.error().text()));
  // An empty expected version skips this check, so a dry run may omit it; the apply makes it
  // mandatory.
  if (!req->expected_group_version.empty() && req->expected_group_version != state->version) {
    return refuse(journal::Refusal(journal::kCodeConflict, "device groups changed; export again before importing"));
  }
  Result<std::string> checksum = PolicyBundleChecksum(bundle);
  if (!checksum) return refuse(Invalid(checksum.error().text()));
  // A plan that reaches here always has can_apply true and the one fixed warning.
  out.plan = PolicyImportPlan{.can_apply = true,
                              .group_version = state->version,
                              .group_count = static_cast<int64_t>(bundle.groups->size()),
                              .device_policy_count = static_cast<int64_t>(bundle.device_policies->size()),
                              .quota_count = static_cast<int64_t>(bundle.quotas->size()),
                              .warnings = {kPolicyImportWarning},
                              .checksum = std::move(*checksum)};
  return out;
}

// Only reads the group state; nothing is written on this path.
Result<PolicyBundleResponse> PolicyBundleModule::ImportPlan(const Context& ctx, const PolicyImportRequest* req) {
  if (!groups_) return Fail("device group module is unavailable");
  Planned p = Plan(ctx, req);
  if (p.refusal) return PolicyBundleRefusal(p.refusal->code, p.refusal->message);
  return PlanReply(p.plan);
}

// Plan reruns on the submitted bundle, so the checksum compared below is computed afresh, not
// taken from the request.
Result<PolicyBundleResponse> PolicyBundleModule::ImportApply(const Context& ctx, const PolicyImportRequest* req) {
  if (!groups_) return Fail("device group module is unavailable");
  if (!insights_) return Fail("traffic insights are unavailable");
  Planned p = Plan(ctx, req);
  if (p.refusal) return PolicyBundleRefusal(p.refusal->code, p.refusal->message);
  const PolicyImportPlan& plan = p.plan;
  if (!req->confirmed) {
    return PolicyBundleRefusal(kCodeConfirmationRequired, "apply requires a confirmed dry-run bundle");
  }
  // An empty checksum, meaning no dry run was done, is refused the same way as a bundle that
  // changed.
  if (req->plan_checksum.empty() || req->plan_checksum != plan.checksum) {
    return PolicyBundleRefusal(journal::kCodeConflict, "bundle changed after dry-run; preview it again before applying");
  }
  // Plan has already refused a non-empty version that differs from the state, so this check is
  // what rejects an empty one.
  if (req->expected_group_version.empty() || req->expected_group_version != plan.group_version) {
    return PolicyBundleRefusal(journal::kCodeConflict,
                       "device groups changed after dry-run; preview them again before applying");
  }
  // Without the file store the import cannot swap documents, which is reported as an unavailable
  // refusal.
  policystore::JsonDeviceGroupStore* store = groups_->fileStore();
  if (store == nullptr) return PolicyBundleRefusal(kCodeUnavailable, "policy import store is unavailable");

  // No group change and no scheduled run until the import has reconciled.
  auto groups_lock = groups_->Lock();
  // The document is read again under the lock because the state Plan read came before the lock;
  // previous takes its version from the file's raw text.
  Result<policystore::LoadedDeviceGroups> current = store->ReadDocument();
  if (!current) return Fail(current.error());
  const DeviceGroupState previous =
      policystore::DeviceGroupStateOf(current->document, policystore::VersionDeviceGroups(current->text));
  // Filled only by replace_groups, with the state the store returns after the write.
  std::optional<DeviceGroupState> next;
  // groups_unchanged tells ImportQuotas whether the group document differs. replace_groups passes
  // the expected version to the store. restore_groups writes the earlier document back with an
  // empty version.
  traffic::TrafficInsightsModule::QuotaImportSteps steps{
      .groups_unchanged = p.document == current->document,
      .access_restored = [this](const std::string& id) { groups_->ForgetAppliedLocked(id); },
      .replace_groups =
          [&]() -> Status {
        // The lambdas capture by reference and are used only during ImportQuotas, while p, current
        // and next are still alive.
        auto state = store->Replace(p.document, req->expected_group_version);
        if (!state) return Fail(state.error());
        next = std::move(*state);
        return Ok();
      },
      .restore_groups =
          [&]() -> Status {
        auto state = store->Replace(current->document, "");
        if (!state) return Fail(state.error());
        return Ok();
      },
  };
  auto outcome = insights_->ImportQuotas(ctx, p.quotas, steps);
  if (!outcome) return Fail(outcome.error());
  // A quota-import refusal is passed through under its own code and message.
  if (outcome->refusal) return PolicyBundleRefusal(outcome->refusal->code, outcome->refusal->message);
  // Nothing changed, so there is no reconcile and no audit, and the reply omits "changed".
  if (!outcome->changed) return PlanReply(plan);
  // The insights mutex is free again: the applier may set quotas.
  groups_->ReconcileLocked(ctx, &previous, clock_.Now(), *next);
  // The event carries the plan checksum, tying the record to the confirmed dry run.
  if (audit_) audit_->Record(ctx, "", "policy_bundle", "policy_changed", "success", plan.checksum);
  return PlanReply(plan, true);
}

}  // namespace tl::devicepolicy
