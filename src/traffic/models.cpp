/*
 * JSON writers for the traffic reply records: each writes its keys in a fixed order, Field always
 * and OmitEmpty only when the value isn't empty.
 */
#include "traffic/models.h"

#include "json/record.h"

namespace tl::traffic::models {

// Every key is written, so false and 0 appear rather than vanish.
void to_json(json::Value& v, const DeviceSamplerRuntimeDiagnostics& r) {
  json::ObjectWriter(v)
      .Field("sampling", r.sampling)
      .Field("procFallback", r.proc_fallback)
      .Field("hostCount", r.host_count)
      .Field("flowCount", r.flow_count)
      .Field("lastSampleMs", r.last_sample_ms)
      .Field("sampleCount", r.sample_count)
      .Field("failureCount", r.failure_count)
      .Field("evictionCount", r.eviction_count);
}

void to_json(json::Value& v, const DeviceSpeedStat& r) {
  json::ObjectWriter(v)
      .OmitEmpty("downloadSpeed", r.download_speed)
      .OmitEmpty("downloadSpeedStr", r.download_speed_str)
      .OmitEmpty("ip", r.ip)
      .OmitEmpty("uploadSpeed", r.upload_speed)
      .OmitEmpty("uploadSpeedStr", r.upload_speed_str);
}

void to_json(json::Value& v, const DeviceSpeedStatsResponse& r) {
  // The envelope's fields go in first, then "result", written even when there is no entry.
  json::ObjectWriter(v).Embed(r.envelope).Field("result", r.result);
}

void to_json(json::Value& v, const NetworkStatisticsItem& r) {
  json::ObjectWriter(v)
      .OmitEmpty("downloadSpeed", r.download_speed)
      .OmitEmpty("endTime", r.end_time)
      .OmitEmpty("startTime", r.start_time)
      .OmitEmpty("uploadSpeed", r.upload_speed);
}

void to_json(json::Value& v, const NetworkStatisticsResponseResult& r) {
  // "items" is written even when empty, so an empty history reads as a list, not a missing key.
  json::ObjectWriter(v).Field("items", r.items).OmitEmpty("slots", r.slots);
}

void to_json(json::Value& v, const NetworkStatisticsResponse& r) {
  // All four keys can drop out, so an all-empty record writes no keys.
  json::ObjectWriter(v)
      .OmitEmpty("error", r.error)
      .OmitEmpty("result", r.result)
      .OmitEmpty("scope", r.scope)
      .OmitEmpty("success", r.success);
}

}  // namespace tl::traffic::models
