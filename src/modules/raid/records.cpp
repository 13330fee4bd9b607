/*
 * Decodes the RAID requests and encodes the list, create-list and detail results; each decoder
 * chains Get calls on one ObjectReader and returns its status.
 */
#include "modules/raid/records.h"

#include "json/record.h"

namespace tl::raid {

Status FromJSON(const json::Value& v, RaidCreateRequest& r) {
  json::ObjectReader o(v);
  o.Get("devicePaths", r.device_paths).Get("level", r.level);
  return o.status();
}

Status FromJSON(const json::Value& v, RaidDeleteRequest& r) {
  json::ObjectReader o(v);
  o.Get("members", r.members).Get("mountPath", r.mount_path).Get("path", r.path);
  return o.status();
}

Status FromJSON(const json::Value& v, RaidDetailRequest& r) {
  json::ObjectReader o(v);
  o.Get("path", r.path);
  return o.status();
}

Status FromJSON(const json::Value& v, RaidRecoverRequest& r) {
  json::ObjectReader o(v);
  // One record serves both add and recover, so all three keys are read either way.
  o.Get("checkRaidPartition", r.check_raid_partition).Get("memberPath", r.member_path).Get("path", r.path);
  return o.status();
}

Status FromJSON(const json::Value& v, RaidRemoveRequest& r) {
  json::ObjectReader o(v);
  o.Get("memberPath", r.member_path).Get("path", r.path);
  return o.status();
}

// The disks list is written even when empty, while the detail text is dropped when empty, giving
// {}.
void to_json(json::Value& v, const RaidListResponseResult& r) { json::ObjectWriter(v).Field("disks", r.disks); }

void to_json(json::Value& v, const RaidCreateListResponseResult& r) {
  json::ObjectWriter(v).Field("members", r.members);
}

void to_json(json::Value& v, const RaidDetailResponseResult& r) { json::ObjectWriter(v).OmitEmpty("detail", r.detail); }

}  // namespace tl::raid
