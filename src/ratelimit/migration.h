// The move of bandix's per-device speed limits to the native daemon: a plan
// that classifies every bandix schedule rule, an apply that makes the
// convertible ones this system's complete policy set on the daemon, switches
// the provider preference to "tessalune-native" and leaves a receipt, and a
// rollback that puts the daemon's previous policies (quotas included) and
// the previous provider back from that receipt.
//
//   auto m = ratelimit::NewDefaultRateLimitMigrationModule();
//   auto plan = m->Plan(ctx);                       // GET, never writes
//   auto done = m->Apply(ctx, {.expectedVersion = plan->result->plan->version, .plan = plan->result->plan});
//   m->Rollback(ctx, {.migrationId = done.result->migrationId});
//
// Apply and Rollback run one at a time (the module's mutex); Plan takes no
// lock. Per-device writes through the rate-limit module are not coordinated
// with: the daemon's revision check refuses a write made from an older
// snapshot, and that refusal is answered like any other daemon failure.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "ratelimit/bandix_api.h"
#include "ratelimit/migration_records.h"
#include "ratelimit/native_api.h"
#include "ratelimit/provider_preference.h"

namespace tl::ratelimit {

inline constexpr const char* kRateLimitMigrationReceiptFile = "/etc/tessalune/rate-limit-migration-v1.json";
// The largest byte rate that converts: 2^60 - 1, so that bytes x 8 stays in
// 64 bits.
inline constexpr int64_t kMaxMigrationBytesPerSecond = (int64_t{1} << 60) - 1;
inline constexpr std::string_view kMigrationModuleUnavailable = "rate limit migration module is unavailable";
inline constexpr std::string_view kUnsupportedReceiptVersion = "unsupported migration receipt version";

// The receipt of the latest migration. Written indented by two spaces, every
// key always, in the member order.
struct RateLimitMigrationReceipt {
  int64_t schemaVersion = 1;
  std::string migrationId;  // "migration-<ns since 1970>"
  std::string createdAt;    // UTC, whole seconds, "Z"
  RateLimitMigrationPlan sourcePlan;
  std::string previousProvider;  // the raw preference before the migration
  NativeSnapshot previousSnapshot;
  NativeSnapshot committedSnapshot;
  bool rolledBack = false;
};
// The receipt's text. Snapshots keep their quotas' JSON text as the daemon
// sent it.
std::string EncodeMigrationReceipt(const RateLimitMigrationReceipt& r);
// Through the atomic writer: the directory made with 0755 when missing, a
// temporary file of mode 0600 flushed, then renamed over the receipt.
Status writeMigrationReceipt(const std::string& path, const RateLimitMigrationReceipt& r);
// The read or decode failure's text; a "schemaVersion" other than 1 is
// kUnsupportedReceiptVersion.
Result<RateLimitMigrationReceipt> readRateLimitMigrationReceipt(const std::string& path);

// A bandix rule id as the plan shows it: a text as it is, a number in its
// shortest form with an exponent from 1e+06 on (7 -> "7", 1234567 ->
// "1.234567e+06"), true/false as words, a missing or null id "<nil>".
std::string migrationItemID(std::string_view id_json);
// Start "00:00", end "23:59" and days that sort to exactly 1..7.
bool isFullWeekRule(const BandixScheduleRule& rule);
// The classified items, sorted by MAC then id, with the counts, canApply and
// the version.
RateLimitMigrationPlan buildRateLimitMigrationPlan(const std::vector<BandixScheduleRule>& rules);
// First 12 bytes of the SHA-256 of the items' compact JSON, as 24 hex digits.
// An empty list hashes as "[]" whichever form the client sent it in.
std::string migrationPlanVersion(const std::vector<RateLimitMigrationItem>& items);
// Whether a plan sent back may be applied: every item a convertible,
// enabled rule of a distinct valid MAC with consistent rates, and counts that
// say so.
bool validateRateLimitMigrationPlan(const RateLimitMigrationPlan& plan);
// "recovery_required" "<op>: <cause>; rollback failed: <failure>" when the
// rollback failed, else "rolled_back" "<op>: <cause>; original native state
// restored".
models::DevicePolicyError migrationRollbackError(std::string_view operation, const Error& cause,
                                                 const std::optional<Error>& rollback_failure);

class RateLimitMigrationModule {
 public:
  struct Options {
    std::shared_ptr<bandixRateLimitProvider> bandix;  // null: Plan fails as unavailable
    std::shared_ptr<nativeRateLimitProvider> native;
    std::string preference_path = kRateLimitProviderFile;
    std::string receipt_path = kRateLimitMigrationReceiptFile;
    Clock clock;
  };
  explicit RateLimitMigrationModule(Options opts);

  // Every bandix rule classified; a listing failure is the result's
  // "source_unavailable". No lock, no write.
  Result<RateLimitMigrationResponse> Plan(const Context& ctx) const;
  // Refusals and failures are the result's "error", with the request's plan
  // (none for "validation_failed"). A failed verify on the daemon, a failed
  // preference switch and a failed receipt put the daemon's previous set back
  // before answering.
  RateLimitMigrationResponse Apply(const Context& ctx, const RateLimitMigrationRequest& req);
  // From the receipt: the previous set and provider back. A receipt already
  // rolled back answers success and does nothing.
  RateLimitMigrationResponse Rollback(const Context& ctx, const RateLimitMigrationRollbackRequest& req);

 private:
  // Puts `previous`'s own policies back over the revision of `current`.
  std::optional<Error> Compensate(const Context& ctx, const NativeSnapshot& current, const NativeSnapshot& previous,
                                  const std::string& migration_id) const;

  std::mutex mu_;
  const Options opts_;
};

// The system's: bandix on its configured base URL, the native daemon on
// 127.0.0.1:8765, the router's preference and receipt files.
std::shared_ptr<RateLimitMigrationModule> NewDefaultRateLimitMigrationModule();

}  // namespace tl::ratelimit
