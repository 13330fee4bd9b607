#include "modules/nas/records.h"

#include "json/record.h"

namespace tl::nas {

Status FromJSON(const json::Value& v, NasDiskInitDiskRequest& r) {
  json::ObjectReader o(v);
  o.Get("name", r.name).Get("path", r.path);
  return o.status();
}

Status FromJSON(const json::Value& v, NasDiskMountPointRequest& r) {
  json::ObjectReader o(v);
  o.Get("path", r.path);
  return o.status();
}

Status FromJSON(const json::Value& v, NasDiskPartitionFormatRequest& r) {
  json::ObjectReader o(v);
  o.Get("path", r.path);
  return o.status();
}

Status FromJSON(const json::Value& v, NasDiskPartitionMountRequest& r) {
  json::ObjectReader o(v);
  o.Get("mountPoint", r.mount_point).Get("path", r.path).Get("uuid", r.uuid);
  return o.status();
}

void to_json(json::Value& v, const NasDiskMountPointResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("mountpoint", r.mountpoint);
}

}  // namespace tl::nas
