/*
 * Writes the device traffic records as JSON objects with their keys in the order listed, passing
 * every value through unchanged.
 */
#include "traffic/device_traffic_records.h"

#include "json/record.h"

namespace tl::traffic {

void to_json(json::Value& v, const DeviceTrafficItem& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("uploadSpeed", r.upload_speed)
      .Field("downloadSpeed", r.download_speed)
      .Field("uploadBytes", r.upload_bytes)
      .Field("downloadBytes", r.download_bytes)
      .Field("connectionCount", r.connection_count)
      .Field("state", r.state)
      .OmitEmpty("sampledAt", r.sampled_at);
}

void to_json(json::Value& v, const DeviceTrafficResult& r) {
  json::ObjectWriter(v).Field("items", r.items).Field("health", r.health);
}

// The two limits come from the struct defaults, so the output shows 2048 for each unless a caller
// sets them otherwise.
void to_json(json::Value& v, const DeviceTrafficRuntimeDiagnostics& r) {
  json::ObjectWriter(v)
      .Field("addressStates", r.address_states)
      .Field("totalStates", r.total_states)
      .Field("addressLimit", r.address_limit)
      .Field("totalLimit", r.total_limit);
}

}  // namespace tl::traffic
