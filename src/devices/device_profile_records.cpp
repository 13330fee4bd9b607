/*
 * Converts the device classification and profile records to and from JSON through chained
 * ObjectReader and ObjectWriter calls. Each reader chain records failures in the reader and
 * reports them once through status() at the end. Field keys are always written, while OmitEmpty
 * keys are left out when the value is empty or absent. DeviceProfileApplyRequest is the only
 * record here with both a writer and a reader, and the two use the same key names.
 */
#include "devices/device_profile_records.h"

#include "json/record.h"

namespace tl::devices {

// Only decoded; the classification request is never written back.
Status FromJSON(const json::Value& v, DeviceClassificationApplyRequest& r) {
  json::ObjectReader in(v);
  in.Get("deviceId", r.device_id).Get("action", r.action).Get("category", r.category);
  return in.status();
}

void to_json(json::Value& v, const DeviceProfileApplyRequest& r) {
  // OmitEmpty leaves out only an absent optional: a present "" is written.
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .OmitEmpty("idempotencyKey", r.idempotency_key)
      .Field("action", r.action)
      .OmitEmpty("alias", r.alias)
      .OmitEmpty("brand", r.brand)
      .OmitEmpty("category", r.category)
      .OmitEmpty("iconMode", r.icon_mode)
      .OmitEmpty("iconKey", r.icon_key);
}

// Reads the same keys that the writer above emits, so a payload from to_json can be decoded into
// this record again.
Status FromJSON(const json::Value& v, DeviceProfileApplyRequest& r) {
  json::ObjectReader in(v);
  in.Get("deviceId", r.device_id)
      .Get("idempotencyKey", r.idempotency_key)
      .Get("action", r.action)
      .Get("alias", r.alias)
      .Get("brand", r.brand)
      .Get("category", r.category)
      .Get("iconMode", r.icon_mode)
      .Get("iconKey", r.icon_key);
  return in.status();
}

void to_json(json::Value& v, const DeviceClassificationOverride& r) {
  json::ObjectWriter(v).Field("active", r.active).OmitEmpty("category", r.category).Field("scope", r.scope);
}

// "changed" is written even when an error is present, so a failed result still carries a boolean.
void to_json(json::Value& v, const DeviceClassificationResult& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .OmitEmpty("classification", r.classification)
      .OmitEmpty("override", r.override_)
      .Field("changed", r.changed)
      .OmitEmpty("error", r.error);
}

void to_json(json::Value& v, const DeviceProfile& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .OmitEmpty("alias", r.alias)
      .OmitEmpty("originalHostname", r.original_hostname)
      .Field("scope", r.scope)
      .Field("classification", r.classification)
      .OmitEmpty("manualBrand", r.manual_brand)
      .OmitEmpty("manualCategory", r.manual_category)
      .Field("icon", r.icon);
}

void to_json(json::Value& v, const DeviceProfileResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("profile", r.profile)
      .Field("changed", r.changed)
      .OmitEmpty("error", r.error)
      .OmitEmpty("transaction", r.transaction);
}

}  // namespace tl::devices
