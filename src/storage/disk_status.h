// The disk status list: every whole disk lsblk reports, with its partitions,
// usage, the system-root, Docker-root and read-only marks, RAID members
// filtered out and a SMART warning. The NAS disk page and the display feeds
// show it; the RAID candidates, the sandbox, disk set-up and the guide read
// it (with the arrays appended: getAllDisks, storage/disk_list.h).
//
//   storage::DiskStatusService svc(inventory, &marker, &raid, /*smart=*/nullptr);
//   auto disks = svc.List(ctx);   // fails only when lsblk does
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "storage/disk_inventory.h"
#include "storage/disk_records.h"

namespace tl::storage {

// Partitions smaller than this are hidden unless they hold the system.
inline constexpr uint64_t kMinListedPartitionBytes = 64ull << 20;
// Disks smaller than this (decimal) are not listed unless they hold the system.
inline constexpr uint64_t kMinListedDiskBytes = 1'000'000'000;
// Free space at the end of the system disk is shown only above this.
inline constexpr uint64_t kMinFreeSpaceBytes = 1ull << 30;

// ---- the list's ports; the marker, RAID and SMART readers may be absent ----
class DiskInventoryReader {
 public:
  virtual ~DiskInventoryReader() = default;
  virtual Result<std::vector<DiskInfo>> List(const Context& ctx) = 0;
};

// Marks a mounted partition (write probe, system root, Docker root) and
// through it its disk.
class PartitionMarker {
 public:
  virtual ~PartitionMarker() = default;
  virtual void Mark(const Context& ctx, NasDiskInfo& disk, PartitionInfo& part) = 0;
};

class RAIDMemberReader {
 public:
  virtual ~RAIDMemberReader() = default;
  // Non-empty when the disk or one of its partitions is an array member.
  virtual std::string RAIDMember(const Context& ctx, std::string_view disk_name) = 0;
};

// What the list needs of the SMART daemon's configuration.
struct SmartMonitoring {
  bool enable = false;                    // the global section's switch
  std::vector<std::string> device_paths;  // the devices it watches (/dev/sda)
};
class SMARTReader {
 public:
  virtual ~SMARTReader() = default;
  // nullopt: no configuration.
  virtual Result<std::optional<SmartMonitoring>> Config(const Context& ctx) = 0;
  // The overall health word ("PASSED").
  virtual Result<std::string> Health(const Context& ctx, std::string_view disk_name) = 0;
};

// A child of the list as a partition record, with its used and size bytes.
struct BuiltPartition {
  PartitionInfo part;
  uint64_t used = 0;
  uint64_t size = 0;
};
BuiltPartition BuildPartitionInfo(const DiskInfoChildren& child);
// "used", "usedInt", "total" always; "usage" when size > 0.
void ApplyDiskUsage(NasDiskInfo& disk, uint64_t used, uint64_t size);
// The "Free Space" entry of the system disk, when more than 1 GiB is left.
std::optional<PartitionInfo> BuildFreeSpacePartition(uint64_t disk_size, uint64_t sum);

class DiskStatusService {
 public:
  // The readers outlive the service; null ones skip their step.
  DiskStatusService(DiskInventoryReader& inventory, PartitionMarker* marker, RAIDMemberReader* raid,
                    SMARTReader* smart)
      : inventory_(inventory), marker_(marker), raid_(raid), smart_(smart) {}
  // Only the inventory's error fails the list.
  Result<std::vector<NasDiskInfo>> List(const Context& ctx);

 private:
  bool SmartWarning(const Context& ctx, const NasDiskInfo& disk);

  DiskInventoryReader& inventory_;
  PartitionMarker* marker_;
  RAIDMemberReader* raid_;
  SMARTReader* smart_;
};

}  // namespace tl::storage
