/*
 * Plans and applies a change to the rate limit service: the provider, its on/off switch, and the
 * total upload and download bandwidth. PlanResult reads the current settings, normalises and
 * validates the request, and checks provider availability, the caller's expected version and
 * leftover per-device rules. It lists one change when the settings differ. Apply repeats that plan
 * under three locks and opens a journal transaction. It then snapshots, writes and rereads to
 * verify, restoring the snapshot on failure and advancing the journal at each stage.
 */
#include "devicepolicy/rate_limit_settings.h"

#include "core/sha256.h"
#include "journal/staged_apply.h"
#include "ratelimit/rate_limit.h"

namespace tl::devicepolicy {
namespace {

using ratelimit::RateLimitSettings;
using ratelimit::RateLimitSettingsRequest;
using ratelimit::RateLimitSettingsResponse;
using ratelimit::RateLimitSettingsResult;

constexpr std::string_view kChangeKind = "rate_limit_service";
constexpr std::string_view kChangeDescription = "change rate limit service and total bandwidth";
// Message stems that RollBack extends with how the restore went.
constexpr std::string_view kMsgNotApplied = "rate limit settings were not applied";
constexpr std::string_view kMsgNotVerified = "rate limit settings could not be verified";

RateLimitSettingsResponse Reply(RateLimitSettingsResult r) {
  RateLimitSettingsResponse out;
  out.result = std::move(r);
  return out;
}

// "bandix" and "tessalune-native" as they are, anything else eqos; a 0
// speed is the default (negatives are left to the check of enabled
// settings).
RateLimitSettings Normalised(RateLimitSettings s) {
  if (s.provider != ratelimit::kProviderBandix && s.provider != ratelimit::kProviderNative) {
    s.provider = ratelimit::kProviderEqos;
  }
  // Only an exact 0 becomes the default: uploadSpeed 0 becomes kDefaultUploadSpeed, while -1 is
  // kept.
  if (s.uploadSpeed == 0) s.uploadSpeed = kDefaultUploadSpeed;
  if (s.downloadSpeed == 0) s.downloadSpeed = kDefaultDownloadSpeed;
  return s;
}

}  // namespace

// Joins the provider, enabled as 1 or 0, and both speeds with colons, for example
// "eqos:1:100:200". It keeps the first 16 hex characters of that text's SHA-256, so a change in
// any of the four fields changes the text hashed.
std::string rateLimitSettingsVersion(const RateLimitSettings& s) {
  const std::string text = s.provider + ":" + (s.enabled ? "1" : "0") + ":" + std::to_string(s.uploadSpeed) + ":" +
                           std::to_string(s.downloadSpeed);
  return Sha256Hex(text).substr(0, 16);
}

// A null journal is replaced by an in-memory one, so journal_ is never null.
RateLimitSettingsModule::RateLimitSettingsModule(std::shared_ptr<rateLimitSettingsStore> store,
                                                 RateLimitProviderAvailability availability,
                                                 std::shared_ptr<journal::TaskTransactionJournal> journal)
    : store_(std::move(store)),
      availability_(std::move(availability)),
      journal_(journal ? std::move(journal) : journal::NewMemoryTaskTransactionJournal()) {}

RateLimitSettingsResult RateLimitSettingsModule::PlanResult(const Context& ctx, const RateLimitSettingsRequest& req) {
  // Never fails as a whole: each refusal goes into out.error. changes and reloadServices are set
  // first, so every result carries them.
  RateLimitSettingsResult out;
  out.changes.emplace();
  out.reloadServices = std::vector<std::string>{"eqos"};

  Result<RateLimitSettings> current = store_->Read(ctx);
  if (!current) {
    out.error = journal::Refusal("status_unavailable", current.error().text());
    return out;
  }
  out.current = *current;
  // Both come from the settings as read, before the request is considered.
  out.version = out.rollbackPoint = rateLimitSettingsVersion(*current);
  if (!req.settings) {
    out.error = journal::Refusal(journal::kCodeValidationFailed, "settings are required");
    return out;
  }

  RateLimitSettings desired = Normalised(*req.settings);
  if (desired.provider != ratelimit::kProviderEqos) {
    out.reloadServices->clear();
    // A missing check function counts as not installed.
    const auto& check = desired.provider == ratelimit::kProviderNative ? availability_.native : availability_.bandix;
    ratelimit::ProviderCheck c = check ? check(ctx) : ratelimit::ProviderCheck{.reason = "dependency_not_installed"};
    if (!c.installed || !c.available) {
      out.desired = desired;
      out.error = journal::Refusal("dependency_not_installed", c.reason);
      return out;
    }
    // These providers shape per device: eqos's switch and bandwidths stay
    // as they are, whatever the request said.
    desired = RateLimitSettings{.enabled = true,
                                .uploadSpeed = current->uploadSpeed,
                                .downloadSpeed = current->downloadSpeed,
                                .provider = desired.provider};
  }
  out.desired = desired;

  // Zero or negative speeds are refused only when enabled; a disabled request with -1 passes.
  if (desired.enabled && (desired.uploadSpeed <= 0 || desired.downloadSpeed <= 0)) {
    out.error = journal::Refusal(journal::kCodeValidationFailed, "upload and download bandwidth must be greater than zero");
    return out;
  }
  // An empty expectedVersion skips the conflict check.
  if (!req.expectedVersion.empty() && req.expectedVersion != out.version) {
    out.error = journal::Refusal(journal::kCodeConflict, "rate limit settings changed; plan again");
    return out;
  }
  // Leaving a provider that still has device rules is refused, and an error while looking for them
  // is a separate refusal.
  if (current->provider != desired.provider) {
    Result<bool> has = store_->HasRules(ctx, current->provider);
    if (!has) {
      out.error = journal::Refusal("status_unavailable", "could not inspect existing device limits");
      return out;
    }
    if (*has) {
      out.error = journal::Refusal("provider_has_rules", kProviderHasRulesMessage);
      return out;
    }
  }
  if (*current != desired) {
    out.changes->push_back({std::string(kChangeKind), std::string(kChangeDescription)});
  }
  // canApply is true even with no listed change; Apply then returns without touching the journal.
  out.canApply = true;
  return out;
}

Result<RateLimitSettingsResponse> RateLimitSettingsModule::Plan(const Context& ctx,
                                                                const RateLimitSettingsRequest& req) {
  return Reply(PlanResult(ctx, req));
}

void RateLimitSettingsModule::RollBack(const Context& ctx, const rateLimitSettingsSnapshot& snapshot,
                                       std::string_view message, RateLimitSettingsResult& out) {
  models::TaskTransaction* tx = out.transaction ? &*out.transaction : nullptr;
  // A failed restore leaves the transaction at recovery required, while a good one is reported as
  // rolled back with retry as the hint. Journal failures are ignored in both cases.
  if (Status s = store_->Restore(ctx, snapshot); !s) {
    out.error = journal::Refusal(journal::kStatusRecoveryRequired, std::string(message) + "; rollback failed");
    (void)journal_->Advance(ctx, tx, journal::kStageRecover, journal::kStatusRecoveryRequired,
                            journal::kRecoverRestoreTaskSnapshot);
    return;
  }
  out.error = journal::Refusal(journal::kStatusRolledBack, std::string(message) + "; original settings were restored");
  (void)journal_->Advance(ctx, tx, journal::kStageRollback, journal::kStatusRolledBack, journal::kRecoverRetry);
}

Result<RateLimitSettingsResponse> RateLimitSettingsModule::Apply(const Context& ctx,
                                                                 const RateLimitSettingsRequest& req) {
  // Taken in this order: the module mutex, the provider-change mutex, then the store's lock. All
  // three are held until the reply.
  std::lock_guard lock(mu_);
  // A migration's provider switch cannot slip between this plan's read of
  // the provider and its write.
  std::lock_guard change(ratelimit::rateLimitProviderChangeMutex());
  // The plan's version check, the snapshot, the write and any restore all
  // see one eqos file.
  ports::PackageLock held = store_->Lock();
  // The plan is rerun under the locks, so its version check and validation see exactly what the
  // write will replace.
  RateLimitSettingsResult out = PlanResult(ctx, req);
  // A refusal or no change returns before any journal entry. changes is always engaged, so the
  // dereference holds.
  if (out.error || !out.canApply || !out.desired || out.changes->empty()) return Reply(std::move(out));
  const RateLimitSettings desired = *out.desired;

  // The fingerprint joins the current and desired versions: 32 characters for two 16-character
  // versions.
  Result<journal::TaskTransactionBegin> begun = journal_->Begin(
      ctx, journal::kTaskRateLimitSettings, req.idempotencyKey, out.version + rateLimitSettingsVersion(desired));
  if (!begun) {
    out.error = journal::Refusal(journal::kCodeTransactionUnavailable, begun.error().text());
    return Reply(std::move(out));
  }
  out.transaction = begun->transaction;
  models::TaskTransaction* tx = &*out.transaction;
  if (begun->conflict) {
    out.error = journal::Refusal(journal::kCodeConflict, "idempotency key was already used for another change");
    return Reply(std::move(out));
  }
  if (begun->replay) {
    // Answering a failed attempt's retry with no error would report its
    // failure as a success.
    out.error = journal::ReplayRefusal(*tx);
    return Reply(std::move(out));
  }

  // Nothing has been written yet, so a snapshot failure marks the transaction failed with retry as
  // the hint.
  Result<rateLimitSettingsSnapshot> snapshot = store_->Snapshot(ctx);
  if (!snapshot) {
    (void)journal_->Advance(ctx, tx, journal::kStageSnapshot, journal::kStatusFailed, journal::kRecoverRetry);
    out.error = journal::Refusal("apply_failed", "could not create rollback snapshot");
    return Reply(std::move(out));
  }
  (void)journal_->Advance(ctx, tx, journal::kStageApply, journal::kStatusInProgress,
                          journal::kRecoverRestoreTaskSnapshot);
  // From here on, every failure restores the snapshot.
  if (Status s = store_->Apply(ctx, desired); !s) {
    RollBack(ctx, *snapshot, kMsgNotApplied, out);
    return Reply(std::move(out));
  }
  Result<RateLimitSettings> after = store_->Read(ctx);
  // All four fields must match the desired settings, so a value the store stored differently
  // counts as unverified and is rolled back.
  if (!after || *after != desired) {
    RollBack(ctx, *snapshot, kMsgNotVerified, out);
    return Reply(std::move(out));
  }
  out.current = *after;
  out.changed = true;
  // The reply's version is recomputed from what was read back, the value a later expectedVersion
  // must carry.
  out.version = rateLimitSettingsVersion(*after);
  (void)journal_->Advance(ctx, tx, journal::kStageVerify, journal::kStatusCommitted, "");
  return Reply(std::move(out));
}

}  // namespace tl::devicepolicy
