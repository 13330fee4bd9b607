// Records of the traffic insights: the history document kept in the insights
// file, the quota request, and the insights reply.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/staged_apply.h"

namespace tl::traffic {

// The insights file never grows beyond this many bytes.
inline constexpr int64_t kTrafficInsightsBudget = 2097152;
// Record writes the file at most this often unless it opened an hourly bucket.
inline constexpr int64_t kTrafficInsightsWriteIntervalSeconds = 300;

// "start" (local time, whole seconds, with offset; "Z" in UTC),
// "uploadBytes", "downloadBytes".
struct TrafficInsightBucket {
  std::string start;
  int64_t upload_bytes = 0;
  int64_t download_bytes = 0;
  bool operator==(const TrafficInsightBucket&) const = default;
};

// Device identity key -> buckets sorted by "start" text; a device without
// buckets has no entry.
using TrafficBucketSeries = std::map<std::string, std::vector<TrafficInsightBucket>>;

// A device's counters at its last record: "uploadBytes", "downloadBytes".
struct TrafficCounterBaseline {
  int64_t upload_bytes = 0;
  int64_t download_bytes = 0;
  bool operator==(const TrafficCounterBaseline&) const = default;
};

// "deviceId", "enabled", "period" ("daily", "weekly", "monthly"),
// "limitBytes", "action" ("notify", "block"). The same record is the request
// of a quota change.
struct TrafficQuota {
  std::string device_id;
  bool enabled = false;
  std::string period;
  int64_t limit_bytes = 0;
  std::string action;
  bool operator==(const TrafficQuota&) const = default;
};
using TrafficQuotaRequest = TrafficQuota;

// A device's enforcement state: "periodStart" (left out when empty) and the
// flags "blocked", "restoreAccess", "notified" (each left out when false).
struct TrafficQuotaRuntime {
  std::string period_start;
  bool blocked = false;
  bool restore_access = false;
  bool notified = false;
  bool operator==(const TrafficQuotaRuntime&) const = default;
};

// The insights file: members in this order, every device-keyed object in
// ascending byte order of the key, written compactly.
struct TrafficInsightsDocument {
  int64_t schema_version = 1;
  TrafficBucketSeries hourly;
  TrafficBucketSeries daily;
  TrafficBucketSeries monthly;
  std::map<std::string, TrafficCounterBaseline> baselines;
  std::map<std::string, std::string> baseline_seen;  // UTC with up to nine fraction digits
  std::map<std::string, TrafficQuota> quotas;
  std::map<std::string, TrafficQuotaRuntime> quota_runtime;
  bool operator==(const TrafficInsightsDocument&) const = default;
};

// A copy that shares nothing with doc (the batch backup, the bundle import).
// Never fails.
TrafficInsightsDocument CloneTrafficInsightsDocument(const TrafficInsightsDocument& doc);

// "quota" (left out when none), "usedBytes", "exceeded", "periodStart" and
// "nextResetAt" (each left out when empty).
struct TrafficQuotaStatus {
  std::optional<TrafficQuota> quota;
  int64_t used_bytes = 0;
  bool exceeded = false;
  std::string period_start;
  std::string next_reset_at;
};

// "state", "adapter", "reason" (left out when empty), "limitations".
struct TrafficInsightsCapability {
  std::string state;
  std::string adapter;
  std::string reason;
  std::vector<std::string> limitations;
};

// Every key written ("buckets", "quota", "local", "bandix" as null when
// absent) except "error", left out when absent.
struct TrafficInsightsResult {
  std::string device_id;
  std::string range;
  std::optional<std::vector<TrafficInsightBucket>> buckets;
  int64_t upload_bytes = 0;
  int64_t download_bytes = 0;
  std::optional<TrafficQuotaStatus> quota;
  std::optional<TrafficInsightsCapability> local;
  std::optional<TrafficInsightsCapability> bandix;
  std::string timezone;
  int64_t storage_bytes = 0;
  int64_t storage_budget = 0;
  int64_t write_interval_seconds = 0;
  std::optional<models::DevicePolicyError> error;
};

// The envelope's keys, then "result" when present.
using TrafficInsightsResponse = json::ResultReply<TrafficInsightsResult>;

void to_json(json::Value& v, const TrafficInsightBucket& r);
void to_json(json::Value& v, const TrafficCounterBaseline& r);
void to_json(json::Value& v, const TrafficQuota& r);
void to_json(json::Value& v, const TrafficQuotaRuntime& r);
void to_json(json::Value& v, const TrafficInsightsDocument& r);
void to_json(json::Value& v, const TrafficQuotaStatus& r);
void to_json(json::Value& v, const TrafficInsightsCapability& r);
void to_json(json::Value& v, const TrafficInsightsResult& r);
Status FromJSON(const json::Value& v, TrafficInsightBucket& r);
Status FromJSON(const json::Value& v, TrafficCounterBaseline& r);
Status FromJSON(const json::Value& v, TrafficQuota& r);
Status FromJSON(const json::Value& v, TrafficQuotaRuntime& r);
// Absent or null objects stay empty; "schemaVersion" missing reads as 0.
Status FromJSON(const json::Value& v, TrafficInsightsDocument& r);

}  // namespace tl::traffic
