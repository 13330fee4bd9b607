/*
 * Keeps per-device traffic history and quotas in one document loaded lazily from store_ and saved
 * back. Record turns each ready device's cumulative counters into a delta from its stored baseline
 * and adds it to hourly, daily and monthly buckets keyed by their local start as text.
 * QuotaStatusLocked sums a quota period's daily buckets; ReconcileQuotasLocked blocks, unblocks
 * and notifies through the policy port and audit recorder. Members named ...Locked expect mu_
 * held. A worker started by AttachCollector feeds the collector's report to Record each period or
 * on Wake.
 */
#include "traffic/traffic_insights.h"

#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/read_file.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "journal/staged_apply.h"
#include "logger/logger.h"
#include "net/address.h"

namespace tl::traffic {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr std::string_view kCodeCapacity = "capacity_exceeded";
constexpr std::string_view kCodeApplyFailed = "apply_failed";
constexpr std::string_view kQuotaLimitReached = "traffic quota limit reached";
constexpr std::string_view kRestoreFailed = "could not restore network access before disabling quota";

// localtime_r fills a caller-owned struct, so concurrent calls don't share the C library's static
// one.
tm LocalTm(SysTime t) {
  time_t secs = system_clock::to_time_t(t);
  tm local{};
  ::localtime_r(&secs, &local);
  return local;
}

// mktime with the summer-time flag left to the C library, so fields moved
// out of range (day 0, month 13) land on the calendar's own day.
SysTime FromLocalTm(tm local) {
  local.tm_isdst = -1;
  return system_clock::from_time_t(::mktime(&local));
}

// Bucket keys are local RFC3339 text to the second; AddTrafficBucket matches and sorts on this
// text.
std::string BucketText(SysTime t) { return FormatLocalRFC3339Seconds(t); }

std::optional<SysTime> ParseBucketStart(std::string_view text) {
  Result<RFC3339Time> t = ParseRFC3339(text);
  if (!t) return std::nullopt;
  return std::chrono::time_point_cast<SysTime::duration>(t->instant);
}

// Adds the bytes to the device's bucket of that start; true when the bucket
// is new (the list is then sorted again by text).
bool AddTrafficBucket(TrafficBucketSeries& series, const std::string& device_id, SysTime start, int64_t up,
                      int64_t down) {
  // series[device_id] makes an empty list for a new device; the search for an existing bucket is
  // linear.
  std::string key = BucketText(start);
  std::vector<TrafficInsightBucket>& list = series[device_id];
  for (TrafficInsightBucket& b : list) {
    if (b.start == key) {
      b.upload_bytes += up;
      b.download_bytes += down;
      return false;
    }
  }
  list.push_back({key, up, down});
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return true;
}

// Copies of the buckets that start at or after from, sorted by text.
std::vector<TrafficInsightBucket> FilterTrafficBuckets(const TrafficBucketSeries& series, const std::string& id,
                                                       SysTime from) {
  std::vector<TrafficInsightBucket> out;
  auto it = series.find(id);
  if (it == series.end()) return out;
  for (const TrafficInsightBucket& b : it->second) {
    std::optional<SysTime> t = ParseBucketStart(b.start);
    // A start that doesn't parse is left out.
    if (t && *t >= from) out.push_back(b);
  }
  return out;
}

void PruneTrafficSeries(TrafficBucketSeries& series, SysTime cutoff) {
  for (auto it = series.begin(); it != series.end();) {
    std::erase_if(it->second, [&](const TrafficInsightBucket& b) {
      std::optional<SysTime> t = ParseBucketStart(b.start);
      // A start that doesn't parse counts as expired and is removed.
      return !t || *t < cutoff;
    });
    // A device left with no buckets is dropped from the series.
    it = it->second.empty() ? series.erase(it) : std::next(it);
  }
}

// A refusal is a successful Result whose record carries the error and an empty bucket list.
TrafficInsightsResponse Refused(std::string_view code, std::string_view message) {
  TrafficInsightsResponse out;
  TrafficInsightsResult& r = out.result.emplace();
  r.buckets.emplace();
  r.error = journal::Refusal(code, message);
  return out;
}

bool FileContains(const std::string& path, std::initializer_list<std::string_view> needles) {
  Result<std::string> text = ReadFile(path);
  // An unreadable file counts as matching nothing.
  if (!text) return false;
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text->find(n) != std::string::npos; });
}

}  // namespace

// ---- local time ----

SysTime LocalDayStart(SysTime t) {
  tm local = LocalTm(t);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  return FromLocalTm(local);
}

SysTime LocalWeekStart(SysTime t) {
  tm local = LocalTm(t);
  // tm_wday counts from Sunday = 0, so (wday + 6) % 7 is the days since Monday: Sunday gives 6,
  // Monday 0, Wednesday 2; mktime carries a day of 0 or below into the previous month.
  local.tm_mday -= (local.tm_wday + 6) % 7;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  return FromLocalTm(local);
}

SysTime LocalMonthStart(SysTime t) {
  tm local = LocalTm(t);
  local.tm_mday = 1;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  return FromLocalTm(local);
}

// Floors on the epoch hour, not the local one: in a zone at +5:30 a bucket starts at half past the
// local hour.
SysTime HourStart(SysTime t) { return std::chrono::floor<std::chrono::hours>(t); }

SysTime AddLocalDays(SysTime t, int days) {
  tm local = LocalTm(t);
  // Steps calendar days, so across a summer-time change a day is 23 or 25 hours and the local
  // clock time stays; Jan 31 + 1 gives Feb 1 through mktime.
  local.tm_mday += days;
  return FromLocalTm(local);
}

SysTime AddLocalMonths(SysTime t, int months) {
  tm local = LocalTm(t);
  // Month 12 becomes January of the next year; the day of month is kept, so day 1 in stays day 1
  // out.
  local.tm_mon += months;
  return FromLocalTm(local);
}

// Any period other than daily or weekly, an empty one included, is taken as monthly; the end is
// the next period's start.
TrafficPeriod TrafficQuotaPeriod(SysTime now, std::string_view period) {
  if (period == "daily") {
    SysTime s = LocalDayStart(now);
    return {s, AddLocalDays(s, 1)};
  }
  if (period == "weekly") {
    SysTime s = LocalWeekStart(now);
    return {s, AddLocalDays(s, 7)};
  }
  SysTime s = LocalMonthStart(now);
  return {s, AddLocalMonths(s, 1)};
}

std::string LocalZoneName() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) return ::access("/etc/localtime", R_OK) == 0 ? "Local" : "UTC";
  std::string_view name = tz;
  if (name.empty() || name == "UTC") return "UTC";
  std::string_view file = name.starts_with(':') ? name.substr(1) : name;
  // A zone file, named absolutely or below the zone directory.
  const char* dir = std::getenv("TZDIR");
  std::string path = file.starts_with('/') ? std::string(file)
                                          : fmt::format("{}/{}", dir && *dir ? dir : "/usr/share/zoneinfo", file);
  // The name is returned as given, colon included.
  if (!file.empty() && ::access(path.c_str(), R_OK) == 0) return std::string(name);
  // Otherwise only a rule the C library reads itself: a name of three or
  // more letters (or <...>) followed by an offset, as in "IST-5:30".
  size_t i = 0;
  if (name.starts_with('<')) {
    i = name.find('>');
    // Needs at least three characters between the brackets: "<+05>-5" has '>' at index 4 and
    // passes.
    if (i == std::string_view::npos || i < 4) return "UTC";
    ++i;
  } else {
    while (i < name.size() && ((name[i] | 0x20) >= 'a' && (name[i] | 0x20) <= 'z')) ++i;
    if (i < 3) return "UTC";
  }
  if (i < name.size() && (name[i] == '+' || name[i] == '-')) ++i;
  // Example: "IST-5:30" has three letters, a sign and a digit, and is returned; "EST" with no
  // offset, or "AB-1" with two letters, gives "UTC".
  return i < name.size() && name[i] >= '0' && name[i] <= '9' ? std::string(name) : "UTC";
}

Status ValidateTrafficQuotaRequest(const TrafficQuotaRequest& req) {
  if (!net::ValidDeviceIdentityKey(req.device_id)) return Fail("deviceId is required");
  // A disabling request needs only a valid device id; period, limit and action go unchecked.
  if (!req.enabled) return Ok();
  if (req.period != "daily" && req.period != "weekly" && req.period != "monthly")
    return Fail("period must be daily, weekly or monthly");
  if (req.limit_bytes < 1) return Fail("limitBytes must be greater than zero");
  if (req.action != "notify" && req.action != "block") return Fail("action must be notify or block");
  return Ok();
}

TrafficInsightsCapabilities ReadTrafficInsightsCapabilities(const CapabilityFiles& files) {
  TrafficInsightsCapabilities c;
  c.local = {"available", "local", "", {"hourly_precision", "reboot_write_window"}};
  c.bandix = {"available", "bandix", "", {"ebpf_kernel_support", "single_interface", "hardware_offload"}};
  // F_OK tests existence only; a missing file marks the source not installed, while offloading
  // keeps it available but gives a reason.
  if (::access(files.bandix.c_str(), F_OK) != 0) {
    c.bandix.state = "not_installed";
    c.bandix.reason = "bandix_not_installed";
  } else if (FileContains(files.firewall, {"option flow_offloading '1'", "option flow_offloading_hw '1'"})) {
    c.bandix.reason = "hardware_offload_enabled";
  }
  return c;
}

// ---- the module ----

TrafficInsightsModule::TrafficInsightsModule(TrafficInsightsFileStore store, TrafficInsightsOptions options)
    : store_(std::move(store)),
      policy_(std::move(options.policy)),
      clock_(std::move(options.clock)),
      files_(std::move(options.files)),
      collector_period_(options.collector_period) {}

TrafficInsightsModule::~TrafficInsightsModule() {
  // The worker exists only after AttachCollector.
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

void TrafficInsightsModule::SetAudit(std::shared_ptr<ports::AuditRecorder> audit) {
  std::lock_guard lk(mu_);
  audit_ = std::move(audit);
}

std::string TrafficInsightsModule::String() {
  std::lock_guard lk(mu_);
  return fmt::format("TrafficInsights({} bytes)", storage_size_);
}

Status TrafficInsightsModule::LoadLocked() {
  // Loads once; a failed load leaves loaded_ false, so the next call tries again.
  if (loaded_) return Ok();
  Result<LoadedTrafficInsights> r = store_.Load();
  if (!r) return Fail(r.error());
  document_ = std::move(r->document);
  storage_size_ = r->size;
  loaded_ = true;
  return Ok();
}

Status TrafficInsightsModule::PersistLocked(SysTime now) {
  // dirty_ and last_write_ change only on a successful save, so a failed one leaves the changes
  // marked for a later write.
  Result<int64_t> n = store_.Save(document_);
  if (!n) return Fail(n.error());
  storage_size_ = *n;
  last_write_ = now;
  dirty_ = false;
  return Ok();
}

void TrafficInsightsModule::PruneLocked(SysTime now) {
  // Hourly history is cut by elapsed time, daily and monthly by local calendar days and months.
  PruneTrafficSeries(document_.hourly, now - kHourlyRetention);
  PruneTrafficSeries(document_.daily, AddLocalDays(LocalDayStart(now), -kDailyRetentionDays));
  PruneTrafficSeries(document_.monthly, AddLocalMonths(LocalMonthStart(now), -kMonthlyRetentionMonths));
}

void TrafficInsightsModule::PruneBaselinesLocked() {
  // Over the limit, devices are ordered by their seen text (those without one, as "", first), then
  // by id, and the first size - limit leave both maps.
  if (document_.baselines.size() <= kTrafficBaselineLimit) return;
  std::vector<std::pair<std::string, std::string>> order;  // seen text, device
  order.reserve(document_.baselines.size());
  for (const auto& [id, b] : document_.baselines) {
    auto seen = document_.baseline_seen.find(id);
    order.emplace_back(seen == document_.baseline_seen.end() ? "" : seen->second, id);
  }
  std::sort(order.begin(), order.end());
  size_t drop = order.size() - kTrafficBaselineLimit;
  for (size_t i = 0; i < drop; ++i) {
    document_.baselines.erase(order[i].second);
    document_.baseline_seen.erase(order[i].second);
  }
  dirty_ = true;
}

Status TrafficInsightsModule::Record(const Context& ctx, const DeviceTrafficResponse& report) {
  // A report with no result changes nothing and doesn't even load the document.
  if (!report.result) return Ok();
  std::lock_guard lk(mu_);
  if (Status s = LoadLocked(); !s) return s;
  const SysTime now = clock_.Now();
  const std::string seen = FormatRFC3339Nano(RFC3339Time{std::chrono::time_point_cast<std::chrono::nanoseconds>(now), 0});
  bool new_hour = false;
  for (const DeviceTrafficItem& item : report.result->items) {
    // Only ready items with a device id count.
    if (item.device_id.empty() || item.state != "ready") continue;
    int64_t up = 0;
    int64_t down = 0;
    if (auto b = document_.baselines.find(item.device_id); b != document_.baselines.end()) {
      // A device's first report only sets its baseline. A counter that fell clamps to 0 and the
      // baseline follows it down: baseline 5,000, then report 3,000 adds nothing, a later 3,500
      // adds 500.
      up = std::max<int64_t>(item.upload_bytes - b->second.upload_bytes, 0);
      down = std::max<int64_t>(item.download_bytes - b->second.download_bytes, 0);
    }
    document_.baselines[item.device_id] = {item.upload_bytes, item.download_bytes};
    document_.baseline_seen[item.device_id] = seen;
    // A changed baseline alone doesn't mark the document unsaved; it goes out with the next write.
    if (up == 0 && down == 0) continue;
    // AddTrafficBucket sits left of || so it runs for every item even once new_hour is true.
    new_hour = AddTrafficBucket(document_.hourly, item.device_id, HourStart(now), up, down) || new_hour;
    AddTrafficBucket(document_.daily, item.device_id, LocalDayStart(now), up, down);
    AddTrafficBucket(document_.monthly, item.device_id, LocalMonthStart(now), up, down);
    dirty_ = true;
  }
  PruneLocked(now);
  PruneBaselinesLocked();
  // Reconciled on each report, so a device is blocked at the first report that shows it at or over
  // its limit.
  ReconcileQuotasLocked(ctx, now);
  if (!dirty_) return Ok();
  // A new hour bucket, a first write or the write interval having passed forces a save; otherwise
  // changes wait in memory.
  if (new_hour || last_write_ == SysTime{} ||
      now - last_write_ >= seconds(kTrafficInsightsWriteIntervalSeconds))
    return PersistLocked(now);
  return Ok();
}

TrafficQuotaStatus TrafficInsightsModule::QuotaStatusLocked(const std::string& device_id, SysTime now) const {
  TrafficQuotaStatus st;
  auto q = document_.quotas.find(device_id);
  if (q == document_.quotas.end()) return st;
  TrafficPeriod p = TrafficQuotaPeriod(now, q->second.period);
  // Usage is whole daily buckets from the period start; a bucket whose text fails to parse isn't
  // counted.
  for (const TrafficInsightBucket& b : FilterTrafficBuckets(document_.daily, device_id, p.start))
    st.used_bytes += b.upload_bytes + b.download_bytes;
  // Reaching the limit counts as exceeded: limit 1,000 with buckets 400 and 600 gives used 1,000,
  // exceeded.
  st.exceeded = st.used_bytes >= q->second.limit_bytes;
  st.period_start = BucketText(p.start);
  st.next_reset_at = BucketText(p.end);
  st.quota = q->second;
  return st;
}

bool TrafficInsightsModule::CurrentQuotaAccess(const Context& ctx, const std::string& device_id) {
  if (!policy_) return true;
  Result<models::DevicePolicyResponse> r = policy_->Get(ctx, device_id);
  // No policy port, a failed read or any missing level of the reply reads as having access.
  if (!r || !r->result || !r->result->policy || !r->result->policy->access) return true;
  return r->result->policy->access->network_access;
}

bool TrafficInsightsModule::ApplyQuotaAccess(const Context& ctx, const std::string& device_id, bool access) {
  if (!policy_) return false;
  models::DevicePolicyApplyRequest req{
      .device_id = device_id, .kind = "access", .access = models::DeviceAccessPolicy{.network_access = access}};
  Result<models::DevicePolicyResponse> r = policy_->Apply(ctx, req);
  // Success needs a reply with a result that carries no error; with no policy port the apply
  // fails.
  return r && r->result && !r->result->error;
}

void TrafficInsightsModule::ReconcileQuotasLocked(const Context& ctx, SysTime now) {
  // A device still blocked without an enabled quota (a batch undone after
  // its block) gets its access back, so a block never outlives its quota.
  for (auto it = document_.quota_runtime.begin(); it != document_.quota_runtime.end();) {
    auto q = document_.quotas.find(it->first);
    if (it->second.blocked && (q == document_.quotas.end() || !q->second.enabled) &&
        ApplyQuotaAccess(ctx, it->first, it->second.restore_access)) {
      it = document_.quota_runtime.erase(it);
      dirty_ = true;
    } else {
      ++it;
    }
  }
  for (const auto& [id, quota] : document_.quotas) {
    if (!quota.enabled) continue;
    TrafficQuotaStatus st = QuotaStatusLocked(id, now);
    // Checked with count first, so a device without runtime gets a default copy and no map entry.
    TrafficQuotaRuntime state = document_.quota_runtime.count(id) ? document_.quota_runtime[id] : TrafficQuotaRuntime{};
    const bool block = st.exceeded && quota.action == "block";
    if (state.period_start != st.period_start) {
      // A block that can't be lifted skips the device for this pass; its old runtime is kept and
      // the lift is tried again next pass.
      if (state.blocked && !ApplyQuotaAccess(ctx, id, state.restore_access)) continue;
      // A new period starts with blocked and notified cleared, so the audit fires again once the
      // new period is exceeded.
      state = TrafficQuotaRuntime{.period_start = st.period_start};
      document_.quota_runtime[id] = state;
      dirty_ = true;
    }
    // The limit no longer reached, or the action no longer block, lifts the block.
    if (state.blocked && !block) {
      if (!ApplyQuotaAccess(ctx, id, state.restore_access)) continue;
      state.blocked = false;
      state.restore_access = false;
      document_.quota_runtime[id] = state;
      dirty_ = true;
    }
    // Still blocked but the policy shows access again: the block is reapplied, its result
    // unchecked, so a failure waits for the next pass.
    if (state.blocked && block && CurrentQuotaAccess(ctx, id)) ApplyQuotaAccess(ctx, id, false);
    if (block && !state.blocked) {
      // The access before the block is kept, so lifting returns the device to it: a device that
      // had no access keeps none after the lift.
      bool restore = CurrentQuotaAccess(ctx, id);
      if (ApplyQuotaAccess(ctx, id, false)) {
        state.blocked = true;
        state.restore_access = restore;
        document_.quota_runtime[id] = state;
        dirty_ = true;
      }
    }
    // Marked notified even when no audit recorder is set.
    if (st.exceeded && !state.notified) {
      if (audit_) audit_->Record(ctx, id, "traffic_quota", "quota_exceeded", "exceeded", quota.period);
      state.notified = true;
      document_.quota_runtime[id] = state;
      dirty_ = true;
    }
  }
}

TrafficInsightsResult TrafficInsightsModule::ResultLocked(std::string device_id, std::string range) const {
  // Capabilities and the zone are read again for every reply.
  TrafficInsightsCapabilities caps = ReadTrafficInsightsCapabilities(files_);
  TrafficInsightsResult r;
  r.device_id = std::move(device_id);
  r.range = std::move(range);
  r.local = std::move(caps.local);
  r.bandix = std::move(caps.bandix);
  r.timezone = LocalZoneName();
  r.storage_bytes = storage_size_;
  r.storage_budget = kTrafficInsightsBudget;
  r.write_interval_seconds = kTrafficInsightsWriteIntervalSeconds;
  return r;
}

Result<TrafficInsightsResponse> TrafficInsightsModule::Get(const Context&, std::string_view device_id,
                                                           std::string_view range) {
  std::lock_guard lk(mu_);
  if (Status s = LoadLocked(); !s) return Fail(s.error());
  std::string id(TrimSpace(device_id));
  if (id.empty()) return Refused(journal::kCodeValidationFailed, "deviceId is required");
  const SysTime now = clock_.Now();
  // An empty range means today; today reads hourly buckets from local midnight, week and month
  // read daily buckets from the local Monday or the month's first day.
  std::string resolved = range.empty() ? "today" : std::string(range);
  const TrafficBucketSeries* series = nullptr;
  SysTime from;
  if (resolved == "today") {
    series = &document_.hourly;
    from = LocalDayStart(now);
  } else if (resolved == "week") {
    series = &document_.daily;
    from = LocalWeekStart(now);
  } else if (resolved == "month") {
    series = &document_.daily;
    from = LocalMonthStart(now);
  } else {
    return Refused(journal::kCodeValidationFailed, "range must be today, week or month");
  }
  TrafficInsightsResponse out;
  TrafficInsightsResult& r = out.result.emplace(ResultLocked(id, resolved));
  r.buckets = SortedTrafficBuckets(FilterTrafficBuckets(*series, id, from));
  if (r.buckets) {
    for (const TrafficInsightBucket& b : *r.buckets) {
      r.upload_bytes += b.upload_bytes;
      r.download_bytes += b.download_bytes;
    }
  }
  r.quota = QuotaStatusLocked(id, now);
  return out;
}

Result<TrafficInsightsResponse> TrafficInsightsModule::SetQuota(const Context& ctx, const TrafficQuotaRequest& req) {
  Result<TrafficInsightsResponse> out;
  {
    std::lock_guard lk(mu_);
    out = SetQuotaLocked(ctx, req);
  }
  // Wake runs after mu_ is released because it takes mu_ itself; it is called even when the set
  // failed.
  Wake();
  return out;
}

Result<TrafficInsightsResponse> TrafficInsightsModule::SetQuotaLocked(const Context& ctx,
                                                                      const TrafficQuotaRequest& req) {
  if (Status s = LoadLocked(); !s) return Fail(s.error());
  if (Status v = ValidateTrafficQuotaRequest(req); !v)
    return Refused(journal::kCodeValidationFailed, v.error().text());
  const std::string& id = req.device_id;
  auto& quotas = document_.quotas;
  auto& runtime = document_.quota_runtime;
  // Only a new enabled device counts against the limit; changing or disabling a stored one always
  // passes.
  if (req.enabled && !quotas.count(id) && quotas.size() >= kTrafficQuotaLimit)
    return Refused(kCodeCapacity, kQuotaLimitReached);
  const SysTime now = clock_.Now();
  // What a failed save puts back.
  std::optional<TrafficQuota> old_quota;
  std::optional<TrafficQuotaRuntime> old_runtime;
  if (auto q = quotas.find(id); q != quotas.end()) old_quota = q->second;
  if (auto s = runtime.find(id); s != runtime.end()) old_runtime = s->second;
  if (req.enabled) {
    TrafficQuota q = req;
    q.enabled = true;
    quotas[id] = q;
  } else {
    if (old_runtime && old_runtime->blocked) {
      // A block that can't be lifted refuses the request with nothing changed.
      if (!ApplyQuotaAccess(ctx, id, old_runtime->restore_access)) return Refused(kCodeApplyFailed, kRestoreFailed);
      // Access is back whatever happens to the save below.
      old_runtime->blocked = false;
      old_runtime->restore_access = false;
    }
    quotas.erase(id);
    runtime.erase(id);
  }
  dirty_ = true;
  // The quota change reaches the file before any access changes for it.
  if (Status s = PersistLocked(now); !s) {
    // The rollback touches only this device's quota and runtime; dirty_ stays set.
    if (old_quota) quotas[id] = *old_quota; else quotas.erase(id);
    if (old_runtime) runtime[id] = *old_runtime; else runtime.erase(id);
    return Fail(s.error());
  }
  // Runs after the save, so a device already over its limit with action block is blocked at once.
  ReconcileQuotasLocked(ctx, now);
  if (dirty_) {
    // A failure here is reported though the quota change itself is already saved.
    if (Status s = PersistLocked(now); !s) return Fail(s.error());
  }
  TrafficInsightsResponse reply;
  TrafficInsightsResult& r = reply.result.emplace(ResultLocked(id, "today"));
  r.buckets.emplace();
  r.quota = QuotaStatusLocked(id, now);
  return reply;
}

Result<TrafficInsightsDocument> TrafficInsightsModule::SetQuotaBatch(const Context& ctx,
                                                                      std::span<const TrafficQuotaRequest> reqs) {
  std::lock_guard lk(mu_);
  return SetQuotaBatchLocked(ctx, reqs);
}

Result<TrafficInsightsDocument> TrafficInsightsModule::SetQuotaBatchLocked(const Context& ctx,
                                                                            std::span<const TrafficQuotaRequest> reqs) {
  if (Status s = LoadLocked(); !s) return Fail(s.error());
  // The deep copy is both the rollback state and the return value, which RestoreQuotaBatch can put
  // back.
  TrafficInsightsDocument backup = CloneTrafficInsightsDocument(document_);
  auto& quotas = document_.quotas;
  auto& runtime = document_.quota_runtime;
  // Every request is validated before anything changes. The count projects the stored quotas after
  // the batch: 10 stored, a batch enabling new device A twice and disabling stored B gives 10 + 1
  // - 1 = 10.
  int64_t count = static_cast<int64_t>(quotas.size());
  std::set<std::string> counted;
  for (const TrafficQuotaRequest& req : reqs) {
    if (Status v = ValidateTrafficQuotaRequest(req); !v) return Fail(v.error());
    bool stored = quotas.count(req.device_id) > 0;
    if (req.enabled && !stored && counted.insert(req.device_id).second) ++count;
    if (!req.enabled && stored) --count;
  }
  // Over the limit the batch fails outright instead of returning a refusal.
  if (count > static_cast<int64_t>(kTrafficQuotaLimit)) return Fail(std::string(kQuotaLimitReached));
  const SysTime now = clock_.Now();
  std::vector<std::string> restored;  // devices whose access came back here
  // Restores the whole document but keeps the devices whose access was already given back recorded
  // as unblocked.
  auto back_to_backup = [&] {
    document_ = CloneTrafficInsightsDocument(backup);
    for (const std::string& id : restored) {
      if (auto s = runtime.find(id); s != runtime.end()) {
        s->second.blocked = false;
        s->second.restore_access = false;
      }
    }
  };
  // Requests apply in order, so a later one for the same device wins.
  for (const TrafficQuotaRequest& req : reqs) {
    const std::string& id = req.device_id;
    if (req.enabled) {
      TrafficQuota q = req;
      q.enabled = true;
      quotas[id] = q;
      continue;
    }
    if (auto s = runtime.find(id); s != runtime.end() && s->second.blocked) {
      if (!ApplyQuotaAccess(ctx, id, s->second.restore_access)) {
        back_to_backup();
        return Fail(std::string(kRestoreFailed));
      }
      restored.push_back(id);
    }
    quotas.erase(id);
    runtime.erase(id);
  }
  dirty_ = true;
  if (Status s = PersistLocked(now); !s) {
    back_to_backup();
    return Fail(s.error());
  }
  ReconcileQuotasLocked(ctx, now);
  if (dirty_) {
    // The quotas are saved already; what the pass changed stays marked
    // unsaved and goes with the next write. Failing here would report a
    // batch as not set while its quotas are in force.
    if (Status s = PersistLocked(now); !s) {
      logger::ServiceLog().Warnf("traffic quotas set, but saving the quota pass failed: {}", s.error().text());
    }
  }
  return backup;
}

Status TrafficInsightsModule::RestoreQuotaBatch(const TrafficInsightsDocument& doc) {
  std::lock_guard lk(mu_);
  return RestoreQuotaBatchLocked(doc);
}

Status TrafficInsightsModule::RestoreQuotaBatchLocked(const TrafficInsightsDocument& doc) {
  TrafficInsightsDocument copy = CloneTrafficInsightsDocument(doc);
  // A device blocked now stays recorded as blocked, with the access to give
  // back, whatever the older document says.
  if (loaded_) {
    // Only for a loaded document; otherwise the given one is saved as it stands.
    for (const auto& [id, state] : document_.quota_runtime)
      if (state.blocked) copy.quota_runtime[id] = state;
  }
  Result<int64_t> n = store_.Save(copy);
  if (!n) return Fail(n.error());
  document_ = std::move(copy);
  loaded_ = true;
  dirty_ = false;
  return Ok();
}

Result<std::map<std::string, TrafficQuota>> TrafficInsightsModule::Quotas() {
  std::lock_guard lk(mu_);
  if (Status s = LoadLocked(); !s) return Fail(s.error());
  return document_.quotas;
}

Result<TrafficInsightsDocument> TrafficInsightsModule::DocumentCopy() {
  std::lock_guard lk(mu_);
  if (Status s = LoadLocked(); !s) return Fail(s.error());
  return CloneTrafficInsightsDocument(document_);
}

Result<TrafficInsightsModule::QuotaImportOutcome> TrafficInsightsModule::ImportQuotas(
    const Context& ctx, const std::map<std::string, TrafficQuota>& quotas, const QuotaImportSteps& steps) {
  auto refuse = [](std::string_view code, std::string_view message) {
    return QuotaImportOutcome{.refusal = journal::Refusal(code, message)};
  };
  {
    std::lock_guard lk(mu_);
    if (Status s = LoadLocked(); !s) return Fail(s.error());
    // Nothing changes when the groups are unchanged and the quotas already equal; changed stays
    // false.
    if (steps.groups_unchanged && quotas == document_.quotas) return QuotaImportOutcome{};
    // A block the emptied runtime would forget is lifted first: nothing else
    // remembers why the device lost its access.
    for (const auto& [id, state] : document_.quota_runtime) {
      if (!state.blocked) continue;
      // A failed lift stops the import; lifts already done stay done and were reported through
      // access_restored.
      if (!ApplyQuotaAccess(ctx, id, state.restore_access)) return refuse(kCodeApplyFailed, kRestoreFailed);
      if (steps.access_restored) steps.access_restored(id);
    }
    // Groups are replaced only after every block is lifted; a failure here refuses before the
    // document changes.
    if (Status s = steps.replace_groups(); !s) return refuse(kCodeApplyFailed, s.error().text());
    TrafficInsightsDocument next = CloneTrafficInsightsDocument(document_);
    next.quotas = quotas;
    // The runtime is emptied, so imported quotas start unblocked and not yet notified.
    next.quota_runtime.clear();
    Result<int64_t> n = store_.Save(next);
    if (!n) {
      // A failed save puts the groups back; if that fails too, the refusal carries both errors.
      if (Status r = steps.restore_groups(); !r) {
        return refuse("rollback_failed", n.error().text() + "; rollback failed: " + r.error().text());
      }
      return refuse(kCodeApplyFailed, n.error().text());
    }
    document_ = std::move(next);
    storage_size_ = *n;
    dirty_ = false;
  }
  // Enabled quotas are measured at once rather than at the next tick.
  Wake();
  return QuotaImportOutcome{.changed = true};
}

// ---- collector ----

void TrafficInsightsModule::AttachCollector(Collector collect) {
  if (!collect) return;
  {
    std::lock_guard lk(mu_);
    collector_ = std::move(collect);
    wake_made_ = true;
    // The worker starts once; a later attach only swaps the collector.
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { CollectorWorker(stop); });
  }
  Wake();
}

void TrafficInsightsModule::Wake() {
  std::lock_guard lk(mu_);
  // Before any collector is attached a wake is dropped.
  if (!wake_made_) return;
  wake_pending_ = true;  // a signal already pending absorbs this one
  wake_cv_.notify_all();
}

void TrafficInsightsModule::CollectorWorker(std::stop_token stop) {
  auto next_tick = std::chrono::steady_clock::now() + collector_period_;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lk(mu_);
      // Wakes at the next tick, on a Wake, or on stop.
      wake_cv_.wait_until(lk, stop, next_tick, [this] { return wake_pending_; });
      if (stop.stop_requested()) return;
      wake_pending_ = false;
    }
    auto now = std::chrono::steady_clock::now();
    while (next_tick <= now) next_tick += collector_period_;
    CollectQuotaSample();
  }
}

void TrafficInsightsModule::CollectQuotaSample() {
  Collector collect;
  {
    std::lock_guard lk(mu_);
    // A document that fails to load skips this round.
    if (!LoadLocked()) return;
    bool any = std::any_of(document_.quotas.begin(), document_.quotas.end(),
                           [](const auto& e) { return e.second.enabled; });
    // The worker collects only while some quota is enabled.
    if (!any || !collector_) return;
    collect = collector_;
  }
  Context ctx = Context::WithTimeout(Context::Background(), kCollectorTimeout);
  // The collector was copied out so it runs without mu_; Record takes mu_ itself, and its status
  // is ignored.
  Result<DeviceTrafficResponse> report = collect(ctx);
  if (report) (void)Record(ctx, *report);
}

}  // namespace tl::traffic
