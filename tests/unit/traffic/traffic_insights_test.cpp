/*
 * Tests the traffic insights module and its helpers: local-zone period arithmetic across offsets
 * and summer-time changes, zone naming, recording counter growth against baselines with a 300 s
 * write rule, pruning by calendar days, quota validation, blocking and lifting through a device
 * policy, batch backup and restore, capability detection from files, and a collector that samples
 * only while a quota is enabled. Each fixture module built by Make shares a fake clock, a temp
 * directory, a writer that counts attempts and can be made to fail, a fake policy and a fake audit
 * recorder.
 */
#include "traffic/traffic_insights.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <map>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "common/time_at.h"
#include "common/zone_scope.h"
#include "core/timefmt.h"
#include "fakes/core/fake_clock.h"
#include "fakes/ports/fake_audit_recorder.h"
#include "fakes/ports/fake_device_policy.h"
#include "json/record.h"

namespace tl::traffic {
namespace {

using tl::testing::TempDir;

using namespace std::chrono_literals;

using tl::testing::At;

using tl::testing::ZoneScope;

// POSIX TZ strings: the sign is inverted, so IST-5:30 is UTC+5:30; the CET rule starts summer time
// on the last Sunday of March and ends it on the last Sunday of October at 03:00.
constexpr const char* kIndia = "IST-5:30";
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(TrafficInsightsTime, StartsAndPeriodsFollowTheLocalZone) {
  // The expected local starts for the hour, day, week and month containing now, plus the start of
  // the next month.
  struct Case {
    const char* tz;
    const char* now;
    const char* hour, *day, *week, *month, *next_month;
  };
  // 2026-03-01 is a Sunday: its week began on Monday 23 February.
  const Case cases[] = {
      {"UTC", "2026-03-01T10:45:00Z", "2026-03-01T10:00:00Z", "2026-03-01T00:00:00Z", "2026-02-23T00:00:00Z",
       "2026-03-01T00:00:00Z", "2026-04-01T00:00:00Z"},
      {kIndia, "2026-03-01T10:45:00Z", "2026-03-01T15:30:00+05:30", "2026-03-01T00:00:00+05:30",
       "2026-02-23T00:00:00+05:30", "2026-03-01T00:00:00+05:30", "2026-04-01T00:00:00+05:30"},
      // Summer time began on 29 March: the month started in winter time.
      {kCentralEurope, "2026-03-30T12:10:00Z", "2026-03-30T14:00:00+02:00", "2026-03-30T00:00:00+02:00",
       "2026-03-30T00:00:00+02:00", "2026-03-01T00:00:00+01:00", "2026-04-01T00:00:00+02:00"},
  };
  for (const Case& c : cases) {
    // The zone applies only inside this iteration and reverts when the scope ends.
    ZoneScope zone(c.tz);
    SysTime now = At(c.now);
    EXPECT_EQ(FormatLocalRFC3339Seconds(HourStart(now)), c.hour) << c.tz;
    EXPECT_EQ(FormatLocalRFC3339Seconds(LocalDayStart(now)), c.day) << c.tz;
    EXPECT_EQ(FormatLocalRFC3339Seconds(LocalWeekStart(now)), c.week) << c.tz;
    TrafficPeriod m = TrafficQuotaPeriod(now, "monthly");
    EXPECT_EQ(FormatLocalRFC3339Seconds(m.start), c.month) << c.tz;
    EXPECT_EQ(FormatLocalRFC3339Seconds(m.end), c.next_month) << c.tz;
  }
  // The day summer time ends lasts 25 hours; the one it begins, 23.
  ZoneScope zone(kCentralEurope);
  // 2026-10-25 is the last Sunday of October, so that day runs from +02:00 midnight to +01:00
  // midnight, 25 hours.
  TrafficPeriod end = TrafficQuotaPeriod(At("2026-10-25T12:00:00Z"), "daily");
  EXPECT_EQ(end.end - end.start, 25h);
  TrafficPeriod begin = TrafficQuotaPeriod(At("2026-03-29T12:00:00Z"), "daily");
  EXPECT_EQ(begin.end - begin.start, 23h);
  // The week of 25 October began in summer time on Monday 19 October and ends in winter time, so
  // its start and end carry different offsets.
  TrafficPeriod week = TrafficQuotaPeriod(At("2026-10-25T12:00:00Z"), "weekly");
  EXPECT_EQ(FormatLocalRFC3339Seconds(week.start), "2026-10-19T00:00:00+02:00");
  EXPECT_EQ(FormatLocalRFC3339Seconds(week.end), "2026-10-26T00:00:00+01:00");
}

TEST(TrafficInsightsTime, ZoneName) {
  // Empty, unknown or malformed zone names fall back to UTC; valid POSIX strings come back
  // unchanged.
  const std::pair<const char*, std::string> cases[] = {
      {"", "UTC"}, {"UTC", "UTC"}, {kIndia, kIndia}, {kCentralEurope, kCentralEurope},
      {"Nowhere/Atlantis", "UTC"}, {"abc", "UTC"},
  };
  for (const auto& [tz, want] : cases) {
    ZoneScope zone(tz);
    EXPECT_EQ(LocalZoneName(), want) << tz;
  }
}

// ---- ports ----

using FakePolicy = tl::fakes::FakeDevicePolicy;

using FakeAudit = tl::fakes::FakeAuditRecorder;

// Each tuple is device id, upload total, download total and state; the totals are cumulative
// counters, not deltas.
DeviceTrafficResponse Report(std::vector<std::tuple<std::string, int64_t, int64_t, std::string>> items) {
  DeviceTrafficResponse r;
  DeviceTrafficResult& res = r.result.emplace();
  for (auto& [id, up, down, state] : items)
    res.items.push_back({.device_id = id, .upload_bytes = up, .download_bytes = down, .state = state});
  return r;
}

constexpr const char* kA = "mac:02:00:00:00:00:0a";

class InsightsTest : public ::testing::Test {
 protected:
  // Every fixture test starts in UTC at 10:45 on 1 March 2026 unless it sets its own zone or time.
  InsightsTest() : zone_("UTC"), clock_(At("2026-03-01T10:45:00Z")) {}

  std::unique_ptr<TrafficInsightsModule> Make() {
    // The counter rises on every attempt, including failing ones; with fail_write_ set it returns
    // "disk full" without writing the file.
    TrafficInsightsFileStore store(path(), [this](const std::string& p, std::string_view data) -> Status {
      ++writes_;
      if (fail_write_) return Fail("disk full");
      return WriteFileAtomic(p, data);
    });
    auto m = std::make_unique<TrafficInsightsModule>(
        std::move(store), TrafficInsightsOptions{.policy = policy_,
                                                 .clock = clock_.clock(),
                                                 .files = {.bandix = dir_.file("bandix"),
                                                           .firewall = dir_.file("firewall")}});
    m->SetAudit(audit_);
    return m;
  }
  std::string path() const { return dir_.file("etc/traffic-insights.json"); }
  // Reads through a fresh store, so it shows what reached disk, not the module's memory; a failed
  // load records a test failure and yields an empty document.
  TrafficInsightsDocument FileDoc() {
    Result<LoadedTrafficInsights> l = TrafficInsightsFileStore(path()).Load();
    EXPECT_TRUE(l);
    return l ? l->document : TrafficInsightsDocument{};
  }
  // Defaults make an enabled daily block quota; the disabling calls pass zero limit and empty
  // texts.
  static TrafficQuotaRequest Quota(std::string id, int64_t limit, std::string action = "block",
                                   std::string period = "daily", bool enabled = true) {
    return {std::move(id), enabled, std::move(period), limit, std::move(action)};
  }

  ZoneScope zone_;
  tl::testing::FakeClock clock_;
  TempDir dir_{"insights"};
  std::shared_ptr<FakePolicy> policy_ = std::make_shared<FakePolicy>();
  std::shared_ptr<FakeAudit> audit_ = std::make_shared<FakeAudit>();
  int writes_ = 0;
  bool fail_write_ = false;
  Context ctx_ = Context::Background();
};

TEST_F(InsightsTest, RecordCountsGrowthFromTheBaselineAndWritesByTheRule) {
  auto m = Make();
  // The first report only sets the baseline.
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 1000, 10, "ready"}})));
  EXPECT_EQ(writes_, 0);
  // The "stale" state and the empty id are skipped: mac:b gets no baseline, and kA grows by 4000 -
  // 1000 = 3000 upload.
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 4000, 10, "ready"}, {"mac:b", 9, 9, "stale"}, {"", 9, 9, "ready"}})));
  EXPECT_EQ(writes_, 1) << "a new hourly bucket is written at once";
  TrafficInsightsDocument d = FileDoc();
  for (auto* s : {&d.hourly, &d.daily, &d.monthly}) ASSERT_EQ(s->at(kA).size(), 1u);
  EXPECT_EQ(d.hourly.at(kA)[0], (TrafficInsightBucket{"2026-03-01T10:00:00Z", 3000, 0}));
  EXPECT_EQ(d.daily.at(kA)[0].start, "2026-03-01T00:00:00Z");
  EXPECT_EQ(d.monthly.at(kA)[0].start, "2026-03-01T00:00:00Z");
  EXPECT_FALSE(d.baselines.count("mac:b"));
  EXPECT_EQ(d.baseline_seen.at(kA), "2026-03-01T10:45:00Z");
  // 60 s later in the same hour: kept in memory; a total below the
  // baseline adds nothing and becomes the baseline.
  clock_.Advance(60s);
  // Each direction is compared with its own baseline: upload 500 is below 4000, adds nothing and
  // becomes the new baseline, while download 20 - 10 adds 10.
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 500, 20, "ready"}})));
  EXPECT_EQ(writes_, 1);
  clock_.Advance(240s);
  // Upload 700 - 500 adds 200 for 3200 in all; download is unchanged at 20, so the bucket stays at
  // 10 down.
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 700, 20, "ready"}})));
  EXPECT_EQ(writes_, 2) << "300 s after the last write";
  d = FileDoc();
  EXPECT_EQ(d.hourly.at(kA)[0], (TrafficInsightBucket{"2026-03-01T10:00:00Z", 3200, 10}));
  EXPECT_EQ(d.baselines.at(kA), (TrafficCounterBaseline{700, 20}));

  // The device id is trimmed of surrounding whitespace, and an empty range means today.
  auto r = m->Get(ctx_, "  " + std::string(kA) + " ", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result->device_id, kA);
  EXPECT_EQ(r->result->range, "today");
  EXPECT_EQ(r->result->upload_bytes, 3200);
  // storage_bytes reports the size of the file on disk.
  EXPECT_EQ(r->result->storage_bytes, static_cast<int64_t>(dir_.Read("etc/traffic-insights.json").size()));
  EXPECT_EQ(m->String(), fmt::format("TrafficInsights({} bytes)", r->result->storage_bytes));
}

TEST_F(InsightsTest, RepeatedWallClockHourGivesTwoBuckets) {
  ZoneScope zone(kCentralEurope);
  // 00:10Z is 02:10 in CEST (+02:00); an hour later 01:10Z is 02:10 again in CET (+01:00).
  clock_.Set(At("2026-10-25T00:10:00Z"));  // 02:10 summer time
  auto m = Make();
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 0, 0, "ready"}})));
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 5, 0, "ready"}})));
  clock_.Advance(1h);  // 02:10 winter time
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 12, 0, "ready"}})));
  TrafficInsightsDocument d = FileDoc();
  // 5 - 0 falls in the +02:00 hour and 12 - 5 = 7 in the +01:00 hour; the list is in start-text
  // order, which puts the later hour first, while the day holds all 12.
  EXPECT_EQ(d.hourly.at(kA), (std::vector<TrafficInsightBucket>{{"2026-10-25T02:00:00+01:00", 7, 0},
                                                                {"2026-10-25T02:00:00+02:00", 5, 0}}));
  EXPECT_EQ(d.daily.at(kA), (std::vector<TrafficInsightBucket>{{"2026-10-25T00:00:00+02:00", 12, 0}}));
}

TEST_F(InsightsTest, PruneCutOffsCountCalendarDays) {
  ZoneScope zone(kCentralEurope);
  clock_.Set(At("2026-03-30T12:00:00Z"));
  // Today began 2026-03-29T22:00Z; 35 calendar days back is 23 February,
  // 00:00 winter time (23:00Z), not 35 x 24 h (22:00Z).
  TrafficInsightsDocument doc;
  // now - 48 h is 2026-03-28T12:00Z: a bucket starting exactly then stays.
  doc.hourly[kA] = {{"2026-03-28T11:00:00Z", 1, 0}, {"2026-03-28T12:00:00Z", 1, 0}};
  // The daily cut-off is 23 February 00:00+01:00, so 22:30 the night before goes, and an
  // unparseable start text goes too.
  doc.daily[kA] = {{"2026-02-22T23:30:00+01:00", 1, 0}, {"2026-02-23T00:00:00+01:00", 1, 0}, {"junk", 1, 0}};
  // A device left with no buckets loses its key altogether.
  doc.daily["mac:old"] = {{"2025-01-01T00:00:00+01:00", 1, 0}};
  // Monthly history keeps February 2025 and drops January 2025.
  doc.monthly[kA] = {{"2025-01-01T00:00:00+01:00", 1, 0}, {"2025-02-01T00:00:00+01:00", 1, 0}};
  ASSERT_TRUE(TrafficInsightsFileStore(path()).Save(doc));
  auto m = Make();
  // Record loads the saved file and prunes it; nothing is marked dirty, so the file stays as
  // saved.
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 0, 0, "ready"}})));
  auto week = m->Get(ctx_, kA, "month");
  ASSERT_TRUE(week);
  // Pruning marks nothing dirty: look at the document in memory.
  auto copy = m->DocumentCopy();
  ASSERT_TRUE(copy);
  const TrafficInsightsDocument& d = *copy;
  EXPECT_EQ(d.hourly.at(kA), (std::vector<TrafficInsightBucket>{{"2026-03-28T12:00:00Z", 1, 0}}));
  EXPECT_EQ(d.daily.at(kA), (std::vector<TrafficInsightBucket>{{"2026-02-23T00:00:00+01:00", 1, 0}}));
  EXPECT_FALSE(d.daily.count("mac:old"));
  EXPECT_EQ(d.monthly.at(kA), (std::vector<TrafficInsightBucket>{{"2025-02-01T00:00:00+01:00", 1, 0}}));
}

// A bad range still returns a value: the result has zeroed fields and carries a validation error
// code and message.
TEST_F(InsightsTest, GetRefusalsAndEmptyRange) {
  auto m = Make();
  auto bad = m->Get(ctx_, kA, "year");
  ASSERT_TRUE(bad);
  EXPECT_EQ(json::Encode(json::ToValue(*bad)).value(),
            R"({"result":{"deviceId":"","range":"","buckets":[],"uploadBytes":0,"downloadBytes":0,"quota":null,)"
            R"("local":null,"bandix":null,"timezone":"","storageBytes":0,"storageBudget":0,"writeIntervalSeconds":0,)"
            R"("error":{"code":"validation_failed","message":"range must be today, week or month"}}})");
  EXPECT_EQ(m->Get(ctx_, " \t", "")->result->error->message, "deviceId is required");
  dir_.Put("bandix", "");
  // With the bandix file present and this offloading option set, bandix is available but reports
  // hardware_offload_enabled.
  dir_.Put("firewall", "config defaults\n\toption flow_offloading '1'\n");
  auto r = m->Get(ctx_, kA, "week");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::Encode(json::ToValue(*r)).value(),
            R"({"result":{"deviceId":"mac:02:00:00:00:00:0a","range":"week","buckets":null,"uploadBytes":0,)"
            R"("downloadBytes":0,"quota":{"usedBytes":0,"exceeded":false},)"
            R"("local":{"state":"available","adapter":"local","limitations":["hourly_precision","reboot_write_window"]},)"
            R"("bandix":{"state":"available","adapter":"bandix","reason":"hardware_offload_enabled",)"
            R"("limitations":["ebpf_kernel_support","single_interface","hardware_offload"]},"timezone":"UTC",)"
            R"("storageBytes":0,"storageBudget":2097152,"writeIntervalSeconds":300}})");
}

TEST_F(InsightsTest, QuotaBlocksLiftsAndStartsOverEachPeriod) {
  auto m = Make();
  policy_->access[kA] = true;
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 0, 0, "ready"}})));
  // The daily period runs from local midnight today to midnight tomorrow; buckets is empty because
  // no growth has been recorded since the baseline.
  auto set = m->SetQuota(ctx_, Quota(kA, 1000));
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->result->error);
  EXPECT_EQ(set->result->buckets, std::vector<TrafficInsightBucket>{});
  EXPECT_EQ(set->result->quota->period_start, "2026-03-01T00:00:00Z");
  EXPECT_EQ(set->result->quota->next_reset_at, "2026-03-02T00:00:00Z");
  // 600 up plus 400 down is 1000, which reaches the 1000 limit, so access is switched off and one
  // notice is audited.
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 600, 400, "ready"}})));
  EXPECT_EQ(policy_->applies, (std::vector<std::pair<std::string, bool>>{{kA, false}}));
  EXPECT_EQ(FileDoc().quota_runtime.at(kA),
            (TrafficQuotaRuntime{"2026-03-01T00:00:00Z", true, true, true}));
  // Someone gives access back: blocked again, state unchanged.
  policy_->access[kA] = true;
  // No growth, yet the policy shows access again, so the block is applied a second time; no second
  // notice is written in the same period.
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 600, 400, "ready"}})));
  EXPECT_EQ(policy_->applies.size(), 2u);
  EXPECT_EQ(audit_->events, std::vector<std::string>{"mac:02:00:00:00:00:0a|traffic_quota|quota_exceeded|exceeded|daily"});
  // A raised limit lifts the block within the same call.
  auto raised = m->SetQuota(ctx_, Quota(kA, 5000));
  ASSERT_TRUE(raised);
  EXPECT_EQ(policy_->applies.back(), std::make_pair(std::string(kA), true));
  EXPECT_EQ(FileDoc().quota_runtime.at(kA), (TrafficQuotaRuntime{"2026-03-01T00:00:00Z", false, false, true}));
  EXPECT_EQ(raised->result->quota->used_bytes, 1000);
  // A new day: a new state, and one more notice once exceeded again.
  clock_.Set(At("2026-03-02T08:00:00Z"));
  // The baseline is 600/400, so 6000 adds 5400 in the new day, above 5000: a second notice; 6001
  // adds 1 and no third.
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 6000, 400, "ready"}})));
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 6001, 400, "ready"}})));
  EXPECT_EQ(audit_->events.size(), 2u);
  EXPECT_EQ(FileDoc().quota_runtime.at(kA).period_start, "2026-03-02T00:00:00Z");
}

TEST_F(InsightsTest, NotifyQuotaNeverTouchesAccess) {
  auto m = Make();
  ASSERT_TRUE(m->SetQuota(ctx_, Quota(kA, 10, "notify", "weekly")));
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 0, 0, "ready"}})));
  // Totals 100, 200 and 300 each exceed 10, yet a notify quota audits once per period and never
  // calls the policy.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(m->Record(ctx_, Report({{kA, 100 * i, 0, "ready"}})));
  EXPECT_TRUE(policy_->applies.empty());
  EXPECT_EQ(audit_->events.size(), 1u);
}

TEST_F(InsightsTest, ApplyFailuresLeaveStateForTheNextRun) {
  auto m = Make();
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 0, 0, "ready"}})));
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 50, 0, "ready"}})));
  policy_->fail = true;
  // The policy fails, so SetQuota still succeeds but the saved runtime is not blocked.
  ASSERT_TRUE(m->SetQuota(ctx_, Quota(kA, 10)));
  EXPECT_FALSE(FileDoc().quota_runtime.at(kA).blocked);
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 50, 0, "ready"}})));
  // Each Record reconciles again, so the failed block is retried: two apply attempts.
  EXPECT_EQ(policy_->applies.size(), 2u) << "retried at the next reconciliation";
  policy_->fail = false;
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 50, 0, "ready"}})));
  // (Not yet in the file: Record writes by its 300 s rule.)
  ASSERT_TRUE(m->DocumentCopy()->quota_runtime.at(kA).blocked);
  // Disabling a blocked device that cannot get access back is refused.
  policy_->fail = true;
  // Disabling while access cannot be restored returns an apply_failed error in the result and
  // keeps the quota stored.
  auto off = m->SetQuota(ctx_, Quota(kA, 0, "", "", false));
  ASSERT_TRUE(off);
  EXPECT_EQ(off->result->error, (models::DevicePolicyError{"apply_failed",
                                                           "could not restore network access before disabling quota"}));
  EXPECT_TRUE(FileDoc().quotas.count(kA));
  policy_->fail = false;
  // Once the policy works, disabling removes both the quota and its runtime state from the file.
  ASSERT_FALSE(m->SetQuota(ctx_, Quota(kA, 0, "", "", false))->result->error);
  EXPECT_FALSE(FileDoc().quotas.count(kA));
  EXPECT_FALSE(FileDoc().quota_runtime.count(kA));
}

TEST_F(InsightsTest, WithoutPolicyModuleNoBlockHoldsAndDisablingAlwaysWorks) {
  // Without a policy module no block can hold, and disabling never has access to restore.
  policy_.reset();
  auto m = Make();
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 0, 0, "ready"}})));
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 50, 0, "ready"}})));
  ASSERT_TRUE(m->SetQuota(ctx_, Quota(kA, 10)));
  EXPECT_FALSE(FileDoc().quota_runtime.at(kA).blocked);
  EXPECT_FALSE(m->SetQuota(ctx_, Quota(kA, 0, "", "", false))->result->error);
}

TEST_F(InsightsTest, FailedSaveChangesNothing) {
  auto m = Make();
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 0, 0, "ready"}})));
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 50, 0, "ready"}})));
  fail_write_ = true;
  // The write fails: SetQuota returns the store's error, and memory goes back to what it was
  // before the call.
  auto r = m->SetQuota(ctx_, Quota(kA, 10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "disk full");
  EXPECT_TRUE(policy_->applies.empty()) << "no access changed for a quota that was not saved";
  EXPECT_FALSE(m->Get(ctx_, kA, "")->result->quota->quota);
  // The batch goes back to its backup too.
  auto b = m->SetQuotaBatch(ctx_, std::vector<TrafficQuotaRequest>{Quota(kA, 10)});
  ASSERT_FALSE(b);
  EXPECT_TRUE(policy_->applies.empty());
  EXPECT_TRUE(m->DocumentCopy()->quotas.empty());
}

TEST_F(InsightsTest, QuotaLimitOf512) {
  TrafficInsightsDocument doc;
  for (int i = 0; i < 512; ++i) {
    std::string id = fmt::format("mac:{:03}", i);
    doc.quotas[id] = Quota(id, 1 << 30, "notify");
  }
  ASSERT_TRUE(TrafficInsightsFileStore(path()).Save(doc));
  auto m = Make();
  // A 513th device is refused inside the result, not as a failed call, while replacing an existing
  // device's quota is allowed.
  EXPECT_EQ(m->SetQuota(ctx_, Quota("mac:new", 5))->result->error,
            (models::DevicePolicyError{"capacity_exceeded", "traffic quota limit reached"}));
  EXPECT_FALSE(m->SetQuota(ctx_, Quota("mac:000", 5))->result->error) << "replacing one";
  // 511 stored: two new and one removed make 512.
  ASSERT_FALSE(m->SetQuota(ctx_, Quota("mac:001", 0, "", "", false))->result->error);
  // 511 stored plus two new minus one removed makes 512, which fits; the returned value is the
  // backup, holding the 511 from before the batch.
  auto ok = m->SetQuotaBatch(ctx_, std::vector<TrafficQuotaRequest>{Quota("mac:n1", 5), Quota("mac:n2", 5),
                                                                    Quota("mac:002", 0, "", "", false)});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->quotas.size(), 511u);
  // A 513th quota fails the whole batch call with an error, unlike the single SetQuota, which
  // reports inside its result.
  auto over = m->SetQuotaBatch(ctx_, std::vector<TrafficQuotaRequest>{Quota("mac:n3", 5)});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "traffic quota limit reached");
  // The batch undone: the file holds the backup again.
  ASSERT_TRUE(m->RestoreQuotaBatch(*ok));
  EXPECT_EQ(FileDoc().quotas.size(), 511u);
}

TEST_F(InsightsTest, RestoredBatchKeepsABlockItsQuotaCanLift) {
  auto m = Make();
  policy_->access[kA] = true;
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 0, 0, "ready"}})));
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 50, 0, "ready"}})));
  // 50 bytes used against a 10-byte limit blocks at once inside the batch.
  auto backup = m->SetQuotaBatch(ctx_, std::vector<TrafficQuotaRequest>{Quota(kA, 10)});
  ASSERT_TRUE(backup);
  ASSERT_TRUE(FileDoc().quota_runtime.at(kA).blocked);
  // Restoring the backup removes the quota but keeps the block, marked so the next reconciliation
  // gives access back.
  ASSERT_TRUE(m->RestoreQuotaBatch(*backup));
  EXPECT_TRUE(FileDoc().quota_runtime.at(kA).restore_access);
  // The quota is gone, so the next reconciliation gives access back.
  ASSERT_TRUE(m->Record(ctx_, Report({{kA, 50, 0, "ready"}})));
  EXPECT_EQ(policy_->applies.back(), std::make_pair(std::string(kA), true));
  EXPECT_FALSE(m->DocumentCopy()->quota_runtime.count(kA));
}

TEST(TrafficQuotaValidation, OrderAndTexts) {
  // Device id checks come first, then period, limit and action; a disabled request needs nothing
  // beyond a valid id, and 256 characters is the longest id accepted.
  const std::pair<TrafficQuotaRequest, std::string> cases[] = {
      {{"", true, "daily", 1, "block"}, "deviceId is required"},
      {{" mac:a", true, "daily", 1, "block"}, "deviceId is required"},
      {{"mac:\x01", true, "daily", 1, "block"}, "deviceId is required"},
      {{"mac:\xff", true, "daily", 1, "block"}, "deviceId is required"},
      {{std::string(257, 'a'), true, "daily", 1, "block"}, "deviceId is required"},
      {{"mac:a", false, "", 0, ""}, ""},
      {{"mac:a", true, "Daily", 0, "x"}, "period must be daily, weekly or monthly"},
      {{"mac:a", true, "weekly", 0, "x"}, "limitBytes must be greater than zero"},
      {{"mac:a", true, "monthly", 1, "Block"}, "action must be notify or block"},
      {{std::string(256, 'a'), true, "monthly", 1, "notify"}, ""},
  };
  for (const auto& [req, want] : cases) {
    Status s = ValidateTrafficQuotaRequest(req);
    // A passing status maps to the empty string so every case compares as text.
    EXPECT_EQ(s ? "" : s.error().text(), want) << req.device_id;
  }
}

TEST(TrafficInsightsCapabilities, BandixAndOffloading) {
  TempDir dir("caps");
  CapabilityFiles files{.bandix = dir.file("bandix"), .firewall = dir.file("firewall")};
  // A missing bandix file means not installed; an empty file is enough for it to count as
  // installed.
  EXPECT_EQ(ReadTrafficInsightsCapabilities(files).bandix.reason, "bandix_not_installed");
  EXPECT_EQ(ReadTrafficInsightsCapabilities(files).bandix.state, "not_installed");
  dir.Put("bandix", "");
  EXPECT_EQ(ReadTrafficInsightsCapabilities(files).bandix.reason, "");
  // A double-quoted software offloading option with no defaults section gives no reason, while
  // flow_offloading_hw set to '1' does.
  dir.Put("firewall", "option flow_offloading \"1\"\n");
  EXPECT_EQ(ReadTrafficInsightsCapabilities(files).bandix.reason, "");
  dir.Put("firewall", "option flow_offloading_hw '1'\n");
  EXPECT_EQ(ReadTrafficInsightsCapabilities(files).bandix.reason, "hardware_offload_enabled");
  EXPECT_EQ(ReadTrafficInsightsCapabilities(files).bandix.state, "available");
}

TEST(TrafficInsightsCollector, SamplesOnlyWhileAQuotaIsEnabled) {
  TempDir dir("collector");
  std::atomic<int> calls{0};
  // No policy, clock or capability files: only the store and a 20 ms collector period.
  TrafficInsightsModule m(TrafficInsightsFileStore(dir.file("t.json")), TrafficInsightsOptions{.collector_period = 20ms});
  m.AttachCollector([&](const Context&) -> Result<DeviceTrafficResponse> {
    ++calls;
    return Report({{kA, calls.load(), 0, "ready"}});
  });
  // About five periods pass with no quota enabled, and the collector is never called.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), 0);
  ASSERT_TRUE(m.SetQuota(Context::Background(), TrafficQuotaRequest{kA, true, "daily", 1 << 20, "notify"}));
  // Polls for up to about 2 s until two samples have been taken after the quota was enabled.
  for (int i = 0; i < 200 && calls.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(calls.load(), 2);
}

}  // namespace
}  // namespace tl::traffic
