/*
 * Writes the SMART records as JSON objects with camelCase keys and reads the configuration records
 * back. On writing, empty strings, false and zero numbers are left out, while SmartConfig always
 * writes its two lists.
 */
#include "storage/smart_records.h"

#include "json/record.h"

namespace tl::storage {
namespace {

// A list that is written as null when it has no element.
template <class T>
json::Value NullWhenEmpty(const std::vector<T>& list) {
  // An empty list becomes JSON null rather than [].
  return list.empty() ? json::Value(nullptr) : json::ToValue(list);
}

}  // namespace

void to_json(json::Value& v, const SmartInfo& r) {
  // Keys go out in alphabetical order, matching the field order of SmartInfo.
  json::ObjectWriter(v)
      .OmitEmpty("health", r.health)
      .OmitEmpty("model", r.model)
      .OmitEmpty("name", r.name)
      .OmitEmpty("nvmeVer", r.nvme_ver)
      .OmitEmpty("path", r.path)
      .OmitEmpty("rotaRate", r.rota_rate)
      .OmitEmpty("sataVer", r.sata_ver)
      .OmitEmpty("serial", r.serial)
      .OmitEmpty("sizeStr", r.size_str)
      .OmitEmpty("status", r.status)
      .OmitEmpty("temp", r.temp);
}

void to_json(json::Value& v, const SmartConfigGlobal& r) {
  // A disabled global with no power mode and zero limits writes as an empty object.
  json::ObjectWriter(v)
      .OmitEmpty("enable", r.enable)
      .OmitEmpty("powermode", r.powermode)
      .OmitEmpty("tmpDiff", r.tmp_diff)
      .OmitEmpty("tmpMax", r.tmp_max);
}

Status FromJSON(const json::Value& v, SmartConfigGlobal& r) {
  json::ObjectReader o(v);
  // Every key goes through one reader, and the result is that reader's status after all of them.
  o.Get("enable", r.enable).Get("powermode", r.powermode).Get("tmpDiff", r.tmp_diff).Get("tmpMax", r.tmp_max);
  return o.status();
}

void to_json(json::Value& v, const SmartConfigDevice& r) {
  json::ObjectWriter(v)
      .OmitEmpty("devicePath", r.device_path)
      .OmitEmpty("tmpDiff", r.tmp_diff)
      .OmitEmpty("tmpMax", r.tmp_max);
}

Status FromJSON(const json::Value& v, SmartConfigDevice& r) {
  json::ObjectReader o(v);
  o.Get("devicePath", r.device_path).Get("tmpDiff", r.tmp_diff).Get("tmpMax", r.tmp_max);
  return o.status();
}

void to_json(json::Value& v, const SmartConfigTask& r) {
  json::ObjectWriter(v)
      .OmitEmpty("dayPerMonth", r.day_per_month)
      .OmitEmpty("dayPerWeek", r.day_per_week)
      .OmitEmpty("devicePath", r.device_path)
      .OmitEmpty("hour", r.hour)
      .OmitEmpty("month", r.month)
      .OmitEmpty("type", r.type);
}

Status FromJSON(const json::Value& v, SmartConfigTask& r) {
  json::ObjectReader o(v);
  // Every task field is text, so "*" and leading zeros such as "03" come through unchanged.
  o.Get("dayPerMonth", r.day_per_month)
      .Get("dayPerWeek", r.day_per_week)
      .Get("devicePath", r.device_path)
      .Get("hour", r.hour)
      .Get("month", r.month)
      .Get("type", r.type);
  return o.status();
}

void to_json(json::Value& v, const SmartConfig& r) {
  json::ObjectWriter(v)
      .Field("devices", NullWhenEmpty(r.devices))
      .OmitEmpty("global", r.global)
      .Field("tasks", NullWhenEmpty(r.tasks));
}

Status FromJSON(const json::Value& v, SmartConfig& r) {
  json::ObjectReader o(v);
  o.Get("devices", r.devices).Get("global", r.global).Get("tasks", r.tasks);
  return o.status();
}

}  // namespace tl::storage
