// The disk and partition records of every storage view. Three producers fill
// them (the disk status list from lsblk, the parted reader, the RAID array
// list); disk set-up, RAID, SMART, the guide and the display feeds read them.
// Producers fill only their own fields, so a record with a few fields set
// must serialise on its own: text fields are left out when empty, flags when
// false, numbers when 0. "childrens" is always written ([] when there are no
// partitions) and "members" always (null for a plain disk).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace tl::storage {

// One partition, the whole-device file system of a disk without a table, or
// a free area.
struct PartitionInfo {
  std::string filesystem;  // "ext4", "No FileSystem", "unknown", "Free Space" ...
  bool is_docker_root = false;
  bool is_raid_on = false;  // parted reader: the flags contain "raid"
  bool is_read_only = false;
  bool is_system_root = false;
  std::string mount_point;  // also "Raid Member: md0 " for an unmounted member
  std::string name;         // sda1, nvme0n1p2; empty for a free area
  uint64_t number = 0;      // parted reader only
  std::string path;         // /dev/sda1
  uint64_t sec_end = 0;     // logical sectors, parted reader only
  uint64_t sec_start = 0;
  std::string size_int;  // bytes, decimal digits
  std::string total;     // size for people ("1.5 GiB")
  uint32_t usage = 0;    // whole percent
  std::string used;
  std::string uuid;

  bool operator==(const PartitionInfo&) const = default;
};

// One disk or RAID array.
struct NasDiskInfo {
  std::string active;  // RAID arrays only
  std::vector<PartitionInfo> childrens;
  bool is_docker_root = false;
  bool is_external_disk = false;  // status list only
  bool is_system_root = false;
  std::string level;                               // RAID arrays only
  std::optional<std::vector<std::string>> members;  // RAID arrays only; null otherwise
  std::string name;                                // sda, nvme0n1, md0
  std::string part_label_type;                     // "GPT", "MBR", "LOOP", ...
  std::string path;
  std::string rebuild_status;  // RAID arrays only
  std::string size;
  std::string size_int;
  bool smart_warning = false;  // status list only
  std::string status;          // RAID arrays only
  std::string total;
  std::string tran_name;  // lsblk TRAN ("usb") or parted's type word ("scsi")
  uint32_t usage = 0;
  std::string used;
  std::string used_int;  // status list only
  std::string vender_model;

  bool operator==(const NasDiskInfo&) const = default;
};

// The disk status list's result: {"disks": [...]}, the list always written.
struct NasDiskStatusResponseResult {
  std::vector<NasDiskInfo> disks;
};

void to_json(json::Value& v, const PartitionInfo& p);
void to_json(json::Value& v, const NasDiskInfo& d);
void to_json(json::Value& v, const NasDiskStatusResponseResult& r);

}  // namespace tl::storage
