// Traffic insights: per-device hourly, daily and monthly byte history built
// from device traffic reports, and per-device traffic quotas enforced through
// the device policy module (block) and the audit log (notify).
//
// The whole state is one document (traffic_insights_store.h) read on first
// use and guarded by the module's one mutex. A collector task samples device
// traffic every 60 s (and whenever woken), but only while a quota is
// enabled; otherwise history grows only from reports handed to Record.
//
// Lock order: this module's mutex first, then the device policy module's or
// the audit log's (both are called with it held). The collector is called
// without it. Modules above (the group module, the policy bundle) take their
// own lock before this one.
//
// Local time: buckets, ranges and quota periods follow the process's local
// time zone (TZ, else /etc/localtime), computed with localtime_r/mktime, so
// calendar days and months, not fixed seconds, are counted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "ports/audit_recorder.h"
#include "ports/device_policy.h"
#include "traffic/device_traffic_records.h"
#include "traffic/insights_records.h"
#include "traffic/traffic_insights_store.h"

namespace tl::traffic {

inline constexpr size_t kTrafficQuotaLimit = 512;
inline constexpr size_t kTrafficBaselineLimit = 2048;
inline constexpr std::chrono::hours kHourlyRetention{48};
inline constexpr int kDailyRetentionDays = 35;
inline constexpr int kMonthlyRetentionMonths = 13;
inline constexpr std::chrono::seconds kCollectorPeriod{60};
inline constexpr std::chrono::seconds kCollectorTimeout{10};

// ---- local time (the process's zone) ----
SysTime LocalDayStart(SysTime t);
// Midnight of the Monday of t's week.
SysTime LocalWeekStart(SysTime t);
SysTime LocalMonthStart(SysTime t);
// The start of t's hour of UTC (on hh:30 local time in a +05:30 zone).
SysTime HourStart(SysTime t);
// Calendar arithmetic in local time: the same wall-clock time n days or
// months away (a day across a summer-time change lasts 23 or 25 hours).
SysTime AddLocalDays(SysTime t, int days);
SysTime AddLocalMonths(SysTime t, int months);
struct TrafficPeriod {
  SysTime start;
  SysTime end;
};
// "daily", "weekly", anything else monthly.
TrafficPeriod TrafficQuotaPeriod(SysTime now, std::string_view period);
// The zone's name in replies: TZ unset with /etc/localtime readable
// "Local"; TZ empty, "UTC", a zone with no data or a TZ the C library cannot
// read "UTC"; any other TZ as it stands.
std::string LocalZoneName();

// The request's first fault in the order "deviceId", (a disabling request
// stops here) "period", "limitBytes", "action"; the user-facing text.
Status ValidateTrafficQuotaRequest(const TrafficQuotaRequest& req);

// The two adapters as the insights view shows them; made anew on each call.
struct TrafficInsightsCapabilities {
  TrafficInsightsCapability local;
  TrafficInsightsCapability bandix;
};
struct CapabilityFiles {
  std::string bandix = "/usr/bin/bandix";
  std::string firewall = "/etc/config/firewall";
};
TrafficInsightsCapabilities ReadTrafficInsightsCapabilities(const CapabilityFiles& files = {});

struct TrafficInsightsOptions {
  // Blocks and restores access; null: no block ever succeeds.
  std::shared_ptr<ports::DevicePolicyPort> policy;
  tl::Clock clock;
  CapabilityFiles files;
  std::chrono::nanoseconds collector_period = kCollectorPeriod;
};

class TrafficInsightsModule {
 public:
  using Collector = std::function<Result<DeviceTrafficResponse>(const Context&)>;

  TrafficInsightsModule(TrafficInsightsFileStore store, TrafficInsightsOptions options);
  TrafficInsightsModule(const TrafficInsightsModule&) = delete;
  TrafficInsightsModule& operator=(const TrafficInsightsModule&) = delete;
  // Stops the collector task and waits for it.
  ~TrafficInsightsModule();

  // Replaces the collector (an empty one does nothing), starts the collector
  // task the first time and wakes it.
  void AttachCollector(Collector collect);
  // Sets the audit log the quota notices go to (null: none).
  void SetAudit(std::shared_ptr<ports::AuditRecorder> audit);

  // Folds one report into the history, then prunes and reconciles quotas;
  // writes when something changed and (a new hourly bucket, the first
  // write, or 300 s since the last). A report without a result does nothing.
  Status Record(const Context& ctx, const DeviceTrafficResponse& report);
  // The insights view of one device: range "" or "today", "week", "month".
  Result<TrafficInsightsResponse> Get(const Context& ctx, std::string_view device_id, std::string_view range);
  // Sets (enabled) or removes one quota; the change is written at once.
  Result<TrafficInsightsResponse> SetQuota(const Context& ctx, const TrafficQuotaRequest& req);
  // Several quota changes at once; returns the document as it was before,
  // for RestoreQuotaBatch. Failures are errors and change nothing.
  Result<TrafficInsightsDocument> SetQuotaBatch(const Context& ctx, std::span<const TrafficQuotaRequest> reqs);
  // Makes a copy of doc the module's document and the file's content. No
  // access change is replayed, but the state of a device still blocked is
  // kept, so its block can be lifted later.
  Status RestoreQuotaBatch(const TrafficInsightsDocument& doc);

  // The module's mutex held for a device group batch that sets quotas, from
  // before the batch's package locks to its last restore: a quota pass
  // (which blocks through the device policy module) waits for the batch
  // instead of changing access between the batch's snapshot and its write
  // or restore. The batch runs its two quota steps through the guard.
  class QuotaBatchHold {
   public:
    Result<TrafficInsightsDocument> SetQuotaBatch(const Context& ctx, std::span<const TrafficQuotaRequest> reqs) {
      return m_->SetQuotaBatchLocked(ctx, reqs);
    }
    Status RestoreQuotaBatch(const TrafficInsightsDocument& doc) { return m_->RestoreQuotaBatchLocked(doc); }

   private:
    friend class TrafficInsightsModule;
    explicit QuotaBatchHold(TrafficInsightsModule& m) : m_(&m), lk_(m.mu_) {}
    TrafficInsightsModule* m_;
    std::unique_lock<std::mutex> lk_;
  };
  QuotaBatchHold HoldForBatch() { return QuotaBatchHold(*this); }

  // "TrafficInsights(<size> bytes)".
  std::string String();

  // A copy of every quota, after loading the document (a failure is the
  // error); the policy bundle's export.
  Result<std::map<std::string, TrafficQuota>> Quotas();
  // A copy of the whole document in force, after loading it (a failure is
  // the error): what the module holds, unsaved changes included.
  Result<TrafficInsightsDocument> DocumentCopy();

  // The quota half of the policy bundle's import, run under this module's
  // mutex with the group half handed in as steps (the caller holds the group
  // module's mutex, which comes first in the lock order):
  //  1. loads the document (a failure is the error);
  //  2. with groups_unchanged and quotas equal to those in force: "changed"
  //     false, nothing written, the quota runtime kept;
  //  3. gives back the stored access of every device the quota runtime marks
  //     blocked, through the device policy port, calling access_restored for
  //     each; a failure refuses with "apply_failed" / "could not restore
  //     network access before disabling quota" (nothing written; devices
  //     restored before it stay restored and the runtime keeps their block,
  //     which the quota pass asserts again while they are over quota);
  //  4. replace_groups; its error refuses with "apply_failed" and its text;
  //  5. saves a copy of the document whose quotas are these and whose quota
  //     runtime is empty (history and baselines kept), and makes it the
  //     module's document: "changed" true;
  //  6. a failed save calls restore_groups: its error refuses with
  //     "rollback_failed" / "<save error>; rollback failed: <its error>",
  //     else "apply_failed" with the save error; the document stays as it was.
  // The mutex is released before it returns, so the caller may reconcile
  // groups whose applier sets quotas here.
  struct QuotaImportSteps {
    bool groups_unchanged = false;
    std::function<void(const std::string& device_id)> access_restored;
    std::function<Status()> replace_groups;
    std::function<Status()> restore_groups;
  };
  struct QuotaImportOutcome {
    bool changed = false;
    std::optional<models::DevicePolicyError> refusal;
  };
  Result<QuotaImportOutcome> ImportQuotas(const Context& ctx, const std::map<std::string, TrafficQuota>& quotas,
                                          const QuotaImportSteps& steps);

 private:
  Status LoadLocked();
  Result<TrafficInsightsDocument> SetQuotaBatchLocked(const Context& ctx, std::span<const TrafficQuotaRequest> reqs);
  Status RestoreQuotaBatchLocked(const TrafficInsightsDocument& doc);
  Status PersistLocked(SysTime now);
  void PruneLocked(SysTime now);
  void PruneBaselinesLocked();
  TrafficQuotaStatus QuotaStatusLocked(const std::string& device_id, SysTime now) const;
  void ReconcileQuotasLocked(const Context& ctx, SysTime now);
  bool CurrentQuotaAccess(const Context& ctx, const std::string& device_id);
  bool ApplyQuotaAccess(const Context& ctx, const std::string& device_id, bool access);
  TrafficInsightsResult ResultLocked(std::string device_id, std::string range) const;
  Result<TrafficInsightsResponse> SetQuotaLocked(const Context& ctx, const TrafficQuotaRequest& req);
  void Wake();
  void CollectorWorker(std::stop_token stop);
  void CollectQuotaSample();

  const TrafficInsightsFileStore store_;
  const std::shared_ptr<ports::DevicePolicyPort> policy_;
  const tl::Clock clock_;
  const CapabilityFiles files_;
  const std::chrono::nanoseconds collector_period_;

  std::mutex mu_;  // everything below
  std::condition_variable_any wake_cv_;
  bool loaded_ = false;
  TrafficInsightsDocument document_;
  int64_t storage_size_ = 0;
  SysTime last_write_{};
  bool dirty_ = false;
  std::shared_ptr<ports::AuditRecorder> audit_;
  Collector collector_;
  bool wake_made_ = false;
  bool wake_pending_ = false;
  // Last member: stopped and joined before the state above goes away.
  std::jthread worker_;
};

}  // namespace tl::traffic
