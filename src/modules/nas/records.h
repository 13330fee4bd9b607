// The NAS area's request and reply records. The disk records are storage's,
// shared with the RAID page, the guide and the display feeds.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// The partition to prepare as the sandbox's writable layer.
struct NasSandboxRequest {
  std::string path;
};
Status FromJSON(const json::Value& v, NasSandboxRequest& r);

// ---- results ----
struct NasDiskMountPointResponseResult {
  std::string mountpoint;  // left out when empty
};
void to_json(json::Value& v, const NasDiskMountPointResponseResult& r);

// The disks that can hold the sandbox; "disks" is always written.
struct NasSandboxDisksResponseResult {
  std::vector<storage::NasDiskInfo> disks;
};
void to_json(json::Value& v, const NasSandboxDisksResponseResult& r);

struct NasSandboxStatusResponseResult {
  std::string status;  // "running", "stopped", "unsupport"; left out when empty
};
void to_json(json::Value& v, const NasSandboxStatusResponseResult& r);

// ---- file services ----
struct NasServiceSambaInfo {
  std::string path;
  std::string share_name;  // "shareName"

  bool operator==(const NasServiceSambaInfo&) const = default;
};
void to_json(json::Value& v, const NasServiceSambaInfo& r);

// Every key left out when empty: {} when the sharing service is off. The
// user name and password are never filled.
struct NasServiceWebdavInfo {
  std::string password;
  std::string path;
  std::string port;
  std::string username;

  bool operator==(const NasServiceWebdavInfo&) const = default;
};
void to_json(json::Value& v, const NasServiceWebdavInfo& r);

// The file-access service: {} unless it is set up and installed. The key
// is spelled "enabel".
struct NasServiceBrinmoorInfo {
  bool enabel = false;
  std::string port;

  bool operator==(const NasServiceBrinmoorInfo&) const = default;
};
void to_json(json::Value& v, const NasServiceBrinmoorInfo& r);

struct NasServiceResponseResult {
  NasServiceBrinmoorInfo brinmoor;  // always written
  // [] when no share offers Samba; null (absent) when the sharing service is
  // off or its shares cannot be listed. Always written.
  std::optional<std::vector<NasServiceSambaInfo>> sambas;
  NasServiceWebdavInfo webdav;  // always written
};
void to_json(json::Value& v, const NasServiceResponseResult& r);

struct NasBrinmoorEnableResponseResult {
  std::string port;
};
void to_json(json::Value& v, const NasBrinmoorEnableResponseResult& r);

// ---- replies: "error", "result", "scope", "success", each left out when
// empty, so a success carries only "result" ----
using NasDiskStatusResponse = json::FlatReply<storage::NasDiskStatusResponseResult>;
using NasDiskInitDiskResponse = json::FlatReply<storage::NasDiskInfo>;
using NasDiskMountPointResponse = json::FlatReply<NasDiskMountPointResponseResult>;
using NasDiskPartitionFormatResponse = json::FlatReply<storage::PartitionInfo>;
using NasDiskPartitionMountResponse = json::FlatReply<storage::PartitionInfo>;
using NasSandboxDisksResponse = json::FlatReply<NasSandboxDisksResponseResult>;
using NasSandboxStatusResponse = json::FlatReply<NasSandboxStatusResponseResult>;
using NasServiceResponse = json::FlatReply<NasServiceResponseResult>;
using NasBrinmoorEnableResponse = json::FlatReply<NasBrinmoorEnableResponseResult>;

// The init-rest route's answer to a body it cannot read.
inline constexpr std::string_view kParamsUnreadable = "获取参数失败";

}  // namespace tl::nas
