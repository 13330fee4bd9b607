/*
 * Reads the SMART requests through one ObjectReader whose status is the decode's outcome, and
 * writes the disk list and the single-text result.
 */
#include "modules/smart/records.h"

#include "json/record.h"

namespace tl::smart {

Status FromJSON(const json::Value& v, SmartTestRequest& r) {
  json::ObjectReader o(v);
  // The Gets are chained on one reader, so its final status covers both keys.
  o.Get("devicePath", r.device_path).Get("type", r.type);
  return o.status();
}

Status FromJSON(const json::Value& v, SmartAttributeResultRequest& r) {
  json::ObjectReader o(v);
  o.Get("devicePath", r.device_path);
  return o.status();
}

void to_json(json::Value& v, const SmartListResponseResult& r) {
  json::ObjectWriter(v).Field("disks", r.disks.empty() ? json::Value(nullptr) : json::ToValue(r.disks));
}

void to_json(json::Value& v, const SmartTextResult& r) { json::ObjectWriter(v).OmitEmpty("result", r.result); }

}  // namespace tl::smart
