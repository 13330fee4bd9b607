/*
 * Exercises the file store for traffic insights: loading missing, malformed and null-valued files,
 * the exact compact bytes a save writes, and the trimmer that cuts history to a byte budget. The
 * fast trimmer is compared with the one that re-encodes after each cut, and its order of removal,
 * hourly before daily before monthly, is pinned down. A save that cannot fit writes nothing, yet
 * the caller's document keeps whatever was trimmed.
 */
#include "traffic/traffic_insights_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/temp_dir.h"

namespace tl::traffic {
namespace {

using tl::testing::TempDir;

TEST(TrafficInsightsStore, LoadMissingInvalidAndNullObjects) {
  TempDir dir("insights-store");
  TrafficInsightsFileStore store(dir.file("etc/t.json"));
  // A missing file is not an error: it loads as an empty document of size 0.
  auto missing = store.Load();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->size, 0);
  EXPECT_EQ(missing->document, TrafficInsightsDocument{});
  // Wrong schema version, no version, quotas as an array, a bucket whose start is a number, and
  // truncated JSON all give the same error text.
  for (const char* bad : {R"({"schemaVersion":2})", R"({"hourly":{}})", R"({"schemaVersion":1,"quotas":[]})",
                          R"({"schemaVersion":1,"hourly":{"a":[{"start":1}]}})", R"({"schemaVersion":1)"}) {
    dir.Put("etc/t.json", bad);
    auto r = store.Load();
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "invalid traffic insights file");
  }
  // A null quotas value loads as an empty map, and size is the file's byte length, here 33.
  std::string ok = R"({"schemaVersion":1,"quotas":null})";
  dir.Put("etc/t.json", ok);
  auto r = store.Load();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->document.quotas.empty());
  EXPECT_EQ(r->size, static_cast<int64_t>(ok.size()));
}

TEST(TrafficInsightsStore, GoldenCompactBytes) {
  TempDir dir("insights-store");
  TrafficInsightsFileStore store(dir.file("new/dir/t.json"));
  TrafficInsightsDocument d;
  // Keys come out sorted, so duid:01 precedes mac:b; daily and monthly stay as empty objects, and
  // false runtime fields are left out, so mac:b encodes as {} and mac:c has no third field.
  d.hourly["mac:b"] = {{"2026-03-01T10:00:00+08:00", 1, 2}};
  d.hourly["duid:01"] = {{"2026-03-01T09:00:00+08:00", 3, 4}};
  d.baselines["mac:b"] = {5, 6};
  d.baseline_seen["mac:b"] = "2026-03-01T02:00:00.5Z";
  d.quotas["mac:b"] = {"mac:b", true, "daily", 100, "block"};
  d.quota_runtime["mac:b"] = {};
  d.quota_runtime["mac:c"] = {"2026-03-01T00:00:00+08:00", true, false, true};
  auto n = store.Save(d);
  ASSERT_TRUE(n);
  std::string want =
      R"({"schemaVersion":1,"hourly":{"duid:01":[{"start":"2026-03-01T09:00:00+08:00","uploadBytes":3,"downloadBytes":4}],)"
      R"("mac:b":[{"start":"2026-03-01T10:00:00+08:00","uploadBytes":1,"downloadBytes":2}]},"daily":{},"monthly":{},)"
      R"("baselines":{"mac:b":{"uploadBytes":5,"downloadBytes":6}},"baselineSeen":{"mac:b":"2026-03-01T02:00:00.5Z"},)"
      R"("quotas":{"mac:b":{"deviceId":"mac:b","enabled":true,"period":"daily","limitBytes":100,"action":"block"}},)"
      R"("quotaRuntime":{"mac:b":{},"mac:c":{"periodStart":"2026-03-01T00:00:00+08:00","blocked":true,"notified":true}}})";
  EXPECT_EQ(dir.Read("new/dir/t.json"), want);
  // Save returns the number of bytes written, which equals the encoded length.
  EXPECT_EQ(*n, static_cast<int64_t>(want.size()));
  EXPECT_EQ(store.Load()->document, d);
}

// A document with hourly, daily and monthly history for a few devices,
// oldest texts spread so that devices interleave and some tie.
TrafficInsightsDocument History(int per_device) {
  TrafficInsightsDocument d;
  for (int dev = 0; dev < 5; ++dev) {
    std::string id = "mac:0" + std::to_string(dev);
    for (int i = 0; i < per_device; ++i) {
      // Devices whose index gives the same remainder mod 3 (0 and 3, 1 and 4) get identical hourly
      // starts and tie; for example dev 1, i 2 gives h 11, which is 2026-03-01T11:00:00Z.
      int h = (i * 5 + dev % 3) % 1000;
      d.hourly[id].push_back({fmt::format("2026-03-{:02}T{:02}:00:00Z", 1 + h / 24 % 28, h % 24), i, dev});
      // Daily starts are shifted one day per device, so each device's days interleave with its
      // neighbours'.
      d.daily[id].push_back({fmt::format("2026-02-{:02}T00:00:00Z", 1 + (i + dev) % 28), i, 1});
      d.monthly[id].push_back({fmt::format("2025-{:02}-01T00:00:00Z", 1 + (i + dev) % 12), 1, i});
    }
    for (auto* s : {&d.hourly, &d.daily, &d.monthly}) {
      auto& list = (*s)[id];
      // Each list is sorted by start text so it runs oldest first.
      std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.start < b.start; });
    }
    d.baselines[id] = {1, 2};
  }
  return d;
}

TEST(TrafficInsightsStore, FastTrimmerMatchesTheEncodingOne) {
  TrafficInsightsDocument full = History(12);
  int64_t size = static_cast<int64_t>(EncodeTrafficInsightsDocument(full)->size());
  // Just over, deep into hourly, into daily, into monthly, and below
  // anything reachable.
  for (int64_t budget : {size, size - 1, size - 100, size / 2, size / 4, size / 10, int64_t{300}}) {
    TrafficInsightsDocument fast = full, slow = full;
    // Comparing full encodings requires both trimmers to remove exactly the same buckets at every
    // budget, including the 300-byte one that nothing can reach.
    PruneTrafficDocumentToBudget(fast, budget);
    PruneTrafficDocumentToBudgetByEncoding(slow, budget);
    EXPECT_EQ(EncodeTrafficInsightsDocument(fast).value(), EncodeTrafficInsightsDocument(slow).value()) << budget;
  }
}

TEST(TrafficInsightsStore, TrimsHourlyThenDailyThenMonthly) {
  TrafficInsightsDocument d;
  d.hourly["mac:a"] = {{"2026-03-01T10:00:00Z", 1, 1}, {"2026-03-01T11:00:00Z", 1, 1}};
  d.hourly["mac:b"] = {{"2026-03-01T10:00:00Z", 1, 1}};
  d.daily["mac:a"] = {{"2020-01-01T00:00:00Z", 1, 1}};
  d.monthly["mac:a"] = {{"2019-01-01T00:00:00Z", 1, 1}};
  TrafficInsightsDocument one_less = d;
  one_less.hourly["mac:a"].erase(one_less.hourly["mac:a"].begin());
  // One byte over what remains after removing one of the two oldest hourly
  // buckets: exactly one goes, the old daily one stays.
  int64_t budget = static_cast<int64_t>(EncodeTrafficInsightsDocument(one_less)->size());
  TrafficInsightsDocument t = d;
  PruneTrafficDocumentToBudget(t, budget);
  // The sum is 3 whichever tied 10:00 bucket goes: mac:a losing its oldest leaves two keys and one
  // bucket under mac:a, while mac:b losing its only bucket leaves one key and two buckets under
  // mac:a.
  EXPECT_EQ(t.hourly.size() + t.hourly.begin()->second.size(), 3u);
  EXPECT_EQ(t.daily, d.daily);
  // With every hourly bucket gone and still too long: daily next, then monthly.
  t = d;
  TrafficInsightsDocument no_hourly = d;
  no_hourly.hourly.clear();
  // One byte below the document with no hourly data: every hourly bucket goes, then the single
  // daily one, and the monthly one stays.
  PruneTrafficDocumentToBudget(t, static_cast<int64_t>(EncodeTrafficInsightsDocument(no_hourly)->size()) - 1);
  EXPECT_TRUE(t.hourly.empty());
  EXPECT_TRUE(t.daily.empty());
  EXPECT_EQ(t.monthly, d.monthly);
}

TEST(TrafficInsightsStore, BudgetExceededWritesNothingButKeepsTheTrim) {
  TempDir dir("insights-store");
  int writes = 0;
  // The writer only counts calls and never touches disk, so the count shows whether Save tried to
  // write at all.
  TrafficInsightsFileStore store(dir.file("t.json"), [&](const std::string&, std::string_view) {
    ++writes;
    return Ok();
  });
  TrafficInsightsDocument d;
  d.hourly["mac:a"] = {{"2026-03-01T10:00:00Z", 1, 1}};
  // 2000 baselines whose keys are zero-padded to 1100 digits keep the document over budget;
  // baselines are not trimmed, as the 2000 count checked below shows.
  for (int i = 0; i < 2000; ++i) d.baselines[fmt::format("mac:{:01100}", i)] = {1, 1};
  auto r = store.Save(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "traffic insights storage budget exceeded");
  EXPECT_EQ(writes, 0);
  // The trim was applied in place to the caller's document even though the save failed.
  EXPECT_TRUE(d.hourly.empty());
  EXPECT_EQ(d.baselines.size(), 2000u);
}

TEST(TrafficInsightsStore, SortedBuckets) {
  // An empty input gives no value; otherwise buckets come back ordered by start text.
  EXPECT_FALSE(SortedTrafficBuckets({}));
  auto s = SortedTrafficBuckets({{"b", 1, 1}, {"a", 2, 2}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->front().start, "a");
}

}  // namespace
}  // namespace tl::traffic
