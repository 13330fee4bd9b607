// The RAID area's request and reply records. The array and disk records are
// storage's, shared with the NAS page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "storage/disk_records.h"
#include "storage/raid_inventory.h"

namespace tl::raid {

// ---- requests: an absent key reads as empty ----
struct RaidCreateRequest {
  std::vector<std::string> device_paths;  // "devicePaths": whole disks, /dev/sdb
  std::string level;                      // "raid0" ... "raid10", "linear"
};
Status FromJSON(const json::Value& v, RaidCreateRequest& r);

// "members" is read but not used: the array's members come from the kernel's
// status table.
struct RaidDeleteRequest {
  std::vector<std::string> members;
  std::string mount_path;  // "mountPath"
  std::string path;
};
Status FromJSON(const json::Value& v, RaidDeleteRequest& r);

struct RaidDetailRequest {
  std::string path;
};
Status FromJSON(const json::Value& v, RaidDetailRequest& r);

// Add and recover; add ignores "checkRaidPartition".
struct RaidRecoverRequest {
  bool check_raid_partition = false;  // "checkRaidPartition"
  std::string member_path;            // "memberPath": a whole disk
  std::string path;
};
Status FromJSON(const json::Value& v, RaidRecoverRequest& r);

struct RaidRemoveRequest {
  std::string member_path;  // "memberPath": a member partition
  std::string path;
};
Status FromJSON(const json::Value& v, RaidRemoveRequest& r);

// ---- results ----
struct RaidListResponseResult {
  std::vector<storage::NasDiskInfo> disks;  // always written
};
void to_json(json::Value& v, const RaidListResponseResult& r);

struct RaidCreateListResponseResult {
  std::vector<storage::RaidMemberInfo> members;  // always written
};
void to_json(json::Value& v, const RaidCreateListResponseResult& r);

struct RaidDetailResponseResult {
  std::string detail;  // left out when empty
};
void to_json(json::Value& v, const RaidDetailResponseResult& r);

using RaidListResponse = json::FlatReply<RaidListResponseResult>;
using RaidCreateListResponse = json::FlatReply<RaidCreateListResponseResult>;
using RaidDetailResponse = json::FlatReply<RaidDetailResponseResult>;
using RaidCreateResponse = json::FlatReply<storage::PartitionInfo>;

}  // namespace tl::raid
