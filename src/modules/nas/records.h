// The NAS area's request and reply records. The disk records are storage's,
// shared with the RAID page, the guide and the display feeds.
#pragma once

#include <string>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "storage/disk_records.h"

namespace tl::nas {

// ---- requests: every key optional, an absent one reads as "" ----
struct NasDiskInitDiskRequest {
  std::string name;  // "name": sdb, md0
  std::string path;  // "path": /dev/sdb
};
Status FromJSON(const json::Value& v, NasDiskInitDiskRequest& r);

struct NasDiskMountPointRequest {
  std::string path;
};
Status FromJSON(const json::Value& v, NasDiskMountPointRequest& r);

struct NasDiskPartitionFormatRequest {
  std::string path;
};
Status FromJSON(const json::Value& v, NasDiskPartitionFormatRequest& r);

struct NasDiskPartitionMountRequest {
  std::string mount_point;  // "mountPoint"
  std::string path;
  std::string uuid;
};
Status FromJSON(const json::Value& v, NasDiskPartitionMountRequest& r);

// ---- results ----
struct NasDiskMountPointResponseResult {
  std::string mountpoint;  // left out when empty
};
void to_json(json::Value& v, const NasDiskMountPointResponseResult& r);

// ---- replies: "error", "result", "scope", "success", each left out when
// empty, so a success carries only "result" ----
using NasDiskStatusResponse = json::FlatReply<storage::NasDiskStatusResponseResult>;
using NasDiskInitDiskResponse = json::FlatReply<storage::NasDiskInfo>;
using NasDiskMountPointResponse = json::FlatReply<NasDiskMountPointResponseResult>;
using NasDiskPartitionFormatResponse = json::FlatReply<storage::PartitionInfo>;
using NasDiskPartitionMountResponse = json::FlatReply<storage::PartitionInfo>;

// The init-rest route's answer to a body it cannot read.
inline constexpr std::string_view kParamsUnreadable = "获取参数失败";

}  // namespace tl::nas
