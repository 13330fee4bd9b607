/*
 * Plans and applies the LAN device migration. BuildPlan reads the store's snapshot, sorts its
 * items by id, versions them with a SHA-256 digest of the items and source versions, then marks
 * conflicting or unknown items. Plan only returns that plan. Apply, holding mu_, rebuilds the
 * plan, checks the caller's expectedVersion, snapshots the receipt, commits a receipt that maps
 * each item id to its target and re-reads the store to verify it. When the commit or the check
 * fails, RollBack restores the receipt snapshot and reports "rolled_back", or "recovery_required"
 * if restoring fails too.
 */
#include "modules/lancontrol/lan_device_migration.h"

#include <algorithm>

#include "core/sha256.h"
#include "devices/device_profile_store.h"
#include "journal/staged_apply.h"
#include "json/record.h"

namespace tl::lancontrol {
namespace {

// The document the version is the digest of.
struct VersionDocument {
  // This holds a reference, so the document must not outlive the items it is built from.
  const std::vector<LanDeviceMigrationItem>& items;
  // Pairs are written as two-element arrays in map order, so the encoded text, and with it the
  // digest, is stable for the same input.
  std::vector<std::vector<std::string>> versions;
};
void to_json(json::Value& v, const VersionDocument& r) {
  json::ObjectWriter(v).Field("items", r.items).Field("versions", r.versions);
}

// Every response carries a result, even on refusal; failure is signalled through the error field,
// not through Result.
LanDeviceMigrationResponse Reply(std::optional<LanDeviceMigrationPlan> plan,
                                 std::optional<models::DevicePolicyError> error, bool changed) {
  LanDeviceMigrationResponse out;
  out.result.emplace(LanDeviceMigrationResult{.plan = std::move(plan), .changed = changed, .error = std::move(error)});
  return out;
}

}  // namespace

// These are the files the migration can touch, returned in a fixed order as part of every plan.
std::vector<std::string> lanDeviceMigrationSnapshotPaths() {
  return {"/etc/config/dhcp", "/etc/config/eqos", "/etc/config/firewall", "/etc/config/skavel",
          std::string(devices::kDeviceProfilesPath)};
}

std::string versionLanDeviceMigration(const std::vector<LanDeviceMigrationItem>& items,
                                      const std::map<std::string, std::string>& versions) {
  VersionDocument doc{.items = items, .versions = {}};
  // A map walks its keys in byte order: the five "/..." paths before
  // "network_rules".
  for (const auto& [key, value] : versions) doc.versions.push_back({key, value});
  // Encoding records of strings cannot fail.
  Result<std::string> text = json::Encode(json::ToValue(doc));
  return Sha256Hex(text ? *text : std::string());
}

// Example: the prefix "migration apply failed", a cause "x" and a restore error "y" give
// "migration apply failed; x; restore failed: y". Absent errors add nothing.
std::string combineMigrationErrors(std::string_view prefix, const std::optional<Error>& err,
                                   const std::optional<Error>& restore_err) {
  std::string out(prefix);
  if (err) out += "; " + err->text();
  if (restore_err) out += "; restore failed: " + restore_err->text();
  return out;
}

Result<LanDeviceMigrationModule::Planned> LanDeviceMigrationModule::BuildPlan(const Context& ctx) {
  // Without a store nothing can be read, so the call fails instead of producing a plan.
  if (!store_) return Fail(std::string(kLanDeviceMigrationUnavailable));
  Result<lanDeviceMigrationSnapshot> snap = store_->Read(ctx);
  if (!snap) return Fail(snap.error());
  Planned out{.plan = {}, .snap = std::move(*snap)};
  LanDeviceMigrationPlan& plan = out.plan;
  plan.items = out.snap.Items;
  // A stable sort keeps snapshot order among items with equal ids, which keeps the version
  // reproducible.
  std::stable_sort(plan.items.begin(), plan.items.end(),
                   [](const LanDeviceMigrationItem& a, const LanDeviceMigrationItem& b) { return a.id < b.id; });
  // Taken before the review below, so conflict marks never move it.
  plan.version = versionLanDeviceMigration(plan.items, out.snap.SourceVersions);
  // A snapshot whose applied version equals the current digest means these exact sources were
  // migrated already.
  plan.alreadyApplied = out.snap.AppliedVersion == plan.version;
  plan.snapshotPaths = lanDeviceMigrationSnapshotPaths();

  std::map<std::string, std::string> claimant;  // target -> id that claimed it last
  for (LanDeviceMigrationItem& item : plan.items) {
    if (item.disposition == "adopt" || item.disposition == "normalize") {
      auto it = claimant.find(item.target);
      // Example, in id order: a and b both adopt target T, so b becomes a conflict. The claimant
      // is then set to b, so a later c on T conflicts too. The same id appearing twice is not a
      // conflict.
      if (it != claimant.end() && it->second != item.id) {
        item.disposition = "conflict";
        item.reason = "multiple legacy entries resolve to the same target";
      }
      claimant[item.target] = item.id;
    } else if (item.disposition != "conflict" && item.disposition != "unresolved") {
      item.disposition = "unresolved";
      item.reason = "unknown migration disposition";
    }
    if (item.disposition == "conflict") ++plan.conflictCount;
    if (item.disposition == "unresolved") ++plan.unresolvedCount;
  }
  plan.canApply = plan.conflictCount == 0 && plan.unresolvedCount == 0;
  if (!plan.canApply) {
    plan.error = journal::Refusal("needs_attention", "resolve migration conflicts and unknown items before applying");
  }
  return out;
}

Result<LanDeviceMigrationResponse> LanDeviceMigrationModule::Plan(const Context& ctx) {
  Result<Planned> planned = BuildPlan(ctx);
  if (!planned) return Fail(planned.error());
  return Reply(std::move(planned->plan), std::nullopt, false);
}

LanDeviceMigrationResponse LanDeviceMigrationModule::RollBack(const Context& ctx, LanDeviceMigrationPlan plan,
                                                              const lanDeviceMigrationReceiptSnapshot& before,
                                                              std::string_view prefix, std::optional<Error> cause) {
  std::optional<Error> restore_err;
  if (Status s = store_->RestoreReceipt(ctx, before); !s) restore_err = s.error();
  const std::string code = restore_err ? "recovery_required" : "rolled_back";
  return Reply(std::move(plan), journal::Refusal(code, combineMigrationErrors(prefix, cause, restore_err)), false);
}

Result<LanDeviceMigrationResponse> LanDeviceMigrationModule::Apply(const Context& ctx,
                                                                   const LanDeviceMigrationRequest* req) {
  // Serializes Apply calls so two commits cannot interleave; Plan does not take this lock.
  std::lock_guard lock(mu_);
  if (!store_) return Fail(std::string(kLanDeviceMigrationUnavailable));
  Result<Planned> planned = BuildPlan(ctx);
  if (!planned) return Fail(planned.error());
  LanDeviceMigrationPlan& plan = planned->plan;
  // The checks run in a fixed order: the version is required, then it must match, then an
  // already-applied plan answers unchanged without error, and only then can conflicts refuse.
  if (req == nullptr || req->expectedVersion.empty()) {
    return Reply(std::move(plan), journal::Refusal(journal::kCodeValidationFailed, "expectedVersion is required"),
                 false);
  }
  if (req->expectedVersion != plan.version) {
    return Reply(std::move(plan),
                 journal::Refusal(journal::kCodeConflict, "source configuration changed; run migration preview again"),
                 false);
  }
  if (plan.alreadyApplied) return Reply(std::move(plan), std::nullopt, false);
  if (!plan.canApply) {
    std::optional<models::DevicePolicyError> err = plan.error;
    return Reply(std::move(plan), std::move(err), false);
  }
  // The receipt is snapshotted before committing so RollBack has a state to restore; without a
  // snapshot, nothing is written.
  Result<lanDeviceMigrationReceiptSnapshot> before = store_->SnapshotReceipt(ctx);
  if (!before) return Reply(std::move(plan), journal::Refusal("snapshot_failed", before.error().text()), false);

  lanDeviceMigrationReceipt receipt{.sourceVersion = plan.version};
  // Mappings come from the snapshot's items with their original targets; plan items differ only in
  // order and marks, and canApply guarantees none were marked. A repeated id keeps the last
  // target.
  for (const LanDeviceMigrationItem& item : planned->snap.Items) receipt.mappings[item.id] = item.target;
  if (Status s = store_->Commit(ctx, receipt); !s) {
    return RollBack(ctx, std::move(plan), *before, "migration apply failed", s.error());
  }
  // The commit is confirmed by reading the store again: the applied version must now equal the
  // plan's, or the receipt is rolled back.
  Result<lanDeviceMigrationSnapshot> check = store_->Read(ctx);
  if (!check || check->AppliedVersion != plan.version) {
    std::optional<Error> cause;
    if (!check) cause = check.error();
    return RollBack(ctx, std::move(plan), *before, "migration verification failed", std::move(cause));
  }
  // Only a verified commit reports changed as true.
  plan.alreadyApplied = true;
  return Reply(std::move(plan), std::nullopt, true);
}

}  // namespace tl::lancontrol
