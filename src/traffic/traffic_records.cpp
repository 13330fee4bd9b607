/*
 * Turns each traffic reply record into a JSON object through json::ObjectWriter, keys in the order
 * written. Field always writes its key, while OmitEmpty leaves the key out when the value is zero
 * or empty, so a zeroed DeviceSpeedStat encodes as an empty object.
 */
#include "traffic/traffic_records.h"

#include "json/record.h"

namespace tl::traffic {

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

void to_json(json::Value& v, const NetworkStatisticsReplyItem& r) {
  json::ObjectWriter(v)
      .OmitEmpty("downloadSpeed", r.download_speed)
      .OmitEmpty("endTime", r.end_time)
      .OmitEmpty("startTime", r.start_time)
      .OmitEmpty("uploadSpeed", r.upload_speed);
}

void to_json(json::Value& v, const NetworkStatisticsResponseResult& r) {
  // "items" is written even when the list is empty, so a reply with no completed slots still
  // carries an array; "slots" goes only when nonzero.
  json::ObjectWriter(v).Field("items", r.items).OmitEmpty("slots", r.slots);
}

}  // namespace tl::traffic
