/*
 * Converts the insights records to and from JSON using ObjectWriter and ObjectReader. Writers emit
 * keys in a fixed order and leave out only the OmitEmpty fields. Each reader chains Gets on one
 * ObjectReader and returns its collected status at the end, so callers check that Status rather
 * than each key. The history document and its buckets, baselines, quotas and quota runtime can be
 * read back, while the quota status, capability and insights result are only written, as replies.
 */
#include "traffic/insights_records.h"

#include "json/record.h"

namespace tl::traffic {

TrafficInsightsDocument CloneTrafficInsightsDocument(const TrafficInsightsDocument& doc) {
  // The document holds only values, so a copy shares no storage with it.
  return doc;
}

// The start text is written exactly as stored, with no time conversion here.
void to_json(json::Value& v, const TrafficInsightBucket& r) {
  json::ObjectWriter(v)
      .Field("start", r.start)
      .Field("uploadBytes", r.upload_bytes)
      .Field("downloadBytes", r.download_bytes);
}

void to_json(json::Value& v, const TrafficCounterBaseline& r) {
  json::ObjectWriter(v).Field("uploadBytes", r.upload_bytes).Field("downloadBytes", r.download_bytes);
}

void to_json(json::Value& v, const TrafficQuota& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("enabled", r.enabled)
      .Field("period", r.period)
      .Field("limitBytes", r.limit_bytes)
      .Field("action", r.action);
}

void to_json(json::Value& v, const TrafficQuotaRuntime& r) {
  // A runtime with all default values becomes the empty object {}.
  json::ObjectWriter(v)
      .OmitEmpty("periodStart", r.period_start)
      .OmitEmpty("blocked", r.blocked)
      .OmitEmpty("restoreAccess", r.restore_access)
      .OmitEmpty("notified", r.notified);
}

void to_json(json::Value& v, const TrafficInsightsDocument& r) {
  // Keys are written in the file's member order, so reordering these calls changes the bytes
  // written to the insights file.
  json::ObjectWriter(v)
      .Field("schemaVersion", r.schema_version)
      .Field("hourly", r.hourly)
      .Field("daily", r.daily)
      .Field("monthly", r.monthly)
      .Field("baselines", r.baselines)
      .Field("baselineSeen", r.baseline_seen)
      .Field("quotas", r.quotas)
      .Field("quotaRuntime", r.quota_runtime);
}

void to_json(json::Value& v, const TrafficQuotaStatus& r) {
  // usedBytes and exceeded are written even for a device that has no quota.
  json::ObjectWriter(v)
      .OmitEmpty("quota", r.quota)
      .Field("usedBytes", r.used_bytes)
      .Field("exceeded", r.exceeded)
      .OmitEmpty("periodStart", r.period_start)
      .OmitEmpty("nextResetAt", r.next_reset_at);
}

void to_json(json::Value& v, const TrafficInsightsCapability& r) {
  json::ObjectWriter(v)
      .Field("state", r.state)
      .Field("adapter", r.adapter)
      .OmitEmpty("reason", r.reason)
      .Field("limitations", r.limitations);
}

void to_json(json::Value& v, const TrafficInsightsResult& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("range", r.range)
      .Field("buckets", r.buckets)
      .Field("uploadBytes", r.upload_bytes)
      .Field("downloadBytes", r.download_bytes)
      .Field("quota", r.quota)
      .Field("local", r.local)
      .Field("bandix", r.bandix)
      .Field("timezone", r.timezone)
      .Field("storageBytes", r.storage_bytes)
      .Field("storageBudget", r.storage_budget)
      .Field("writeIntervalSeconds", r.write_interval_seconds)
      .OmitEmpty("error", r.error);
}

Status FromJSON(const json::Value& v, TrafficInsightBucket& r) {
  json::ObjectReader in(v);
  // The chain is not checked step by step; in.status() is what reports a failure.
  in.Get("start", r.start).Get("uploadBytes", r.upload_bytes).Get("downloadBytes", r.download_bytes);
  return in.status();
}

Status FromJSON(const json::Value& v, TrafficCounterBaseline& r) {
  json::ObjectReader in(v);
  in.Get("uploadBytes", r.upload_bytes).Get("downloadBytes", r.download_bytes);
  return in.status();
}

Status FromJSON(const json::Value& v, TrafficQuota& r) {
  // Reads the same five keys that the writer emits.
  json::ObjectReader in(v);
  in.Get("deviceId", r.device_id)
      .Get("enabled", r.enabled)
      .Get("period", r.period)
      .Get("limitBytes", r.limit_bytes)
      .Get("action", r.action);
  return in.status();
}

Status FromJSON(const json::Value& v, TrafficQuotaRuntime& r) {
  json::ObjectReader in(v);
  in.Get("periodStart", r.period_start)
      .Get("blocked", r.blocked)
      .Get("restoreAccess", r.restore_access)
      .Get("notified", r.notified);
  return in.status();
}

Status FromJSON(const json::Value& v, TrafficInsightsDocument& r) {
  json::ObjectReader in(v);
  // The struct defaults to 1, so this reset is what makes a document without "schemaVersion" read
  // as 0; a present key overwrites it.
  r.schema_version = 0;
  in.Get("schemaVersion", r.schema_version)
      .Get("hourly", r.hourly)
      .Get("daily", r.daily)
      .Get("monthly", r.monthly)
      .Get("baselines", r.baselines)
      .Get("baselineSeen", r.baseline_seen)
      .Get("quotas", r.quotas)
      .Get("quotaRuntime", r.quota_runtime);
  return in.status();
}

}  // namespace tl::traffic
