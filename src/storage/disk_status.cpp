/*
 * Builds the disk status list from the inventory's lsblk records: each child becomes a partition
 * record with byte figures, each whole disk gets summed usage, and disks are dropped or kept by
 * size, system mark and RAID membership. The optional readers act in order per disk: the marker
 * sets the system and Docker marks, the RAID reader filters members, and SMART sets the warning
 * last.
 */
#include "storage/disk_status.h"

#include <algorithm>

#include "net/format.h"
#include "storage/disk_parsers.h"

namespace tl::storage {

BuiltPartition BuildPartitionInfo(const DiskInfoChildren& child) {
  BuiltPartition b;
  b.size = child.size_int;
  b.used = child.fsused;
  PartitionInfo& p = b.part;
  p.filesystem = child.fstype;
  // A child with no file system type reads "No FileSystem" when unmounted and "unknown" when
  // mounted.
  if (p.filesystem.empty()) p.filesystem = child.mountpoint.empty() ? "No FileSystem" : "unknown";
  p.mount_point = child.mountpoint;
  p.name = child.name;
  p.path = child.path;
  p.uuid = child.uuid;
  p.total = net::ByteCountBinary(b.size);
  p.size_int = std::to_string(b.size);
  p.used = net::ByteCountBinary(b.used);
  // Whole percent, rounded down: 750 used of 1000 gives 75; a zero size gives 0 rather than
  // dividing.
  p.usage = b.size == 0 ? 0 : static_cast<uint32_t>(b.used * 100 / b.size);
  return b;
}

void ApplyDiskUsage(NasDiskInfo& disk, uint64_t used, uint64_t size) {
  disk.used = net::ByteCountBinary(used);
  disk.used_int = std::to_string(used);
  disk.total = net::ByteCountBinary(size);
  // With size 0 the usage field keeps its earlier value.
  if (size > 0) disk.usage = static_cast<uint32_t>(used * 100 / size);
}

std::optional<PartitionInfo> BuildFreeSpacePartition(uint64_t disk_size, uint64_t sum) {
  // Testing sum >= disk_size first keeps the subtraction from wrapping. A 32 GiB disk with 30.5
  // GiB in partitions leaves 1.5 GiB, above the 1 GiB limit, so the entry is made; 31.5 GiB leaves
  // 0.5 GiB and gives nullopt.
  if (sum >= disk_size || disk_size - sum <= kMinFreeSpaceBytes) return std::nullopt;
  uint64_t free = disk_size - sum;
  PartitionInfo p;
  p.name = "Free Space";
  p.filesystem = "Free Space";
  p.total = net::ByteCountBinary(free);
  p.size_int = std::to_string(free);
  return p;
}

Result<std::vector<NasDiskInfo>> DiskStatusService::List(const Context& ctx) {
  auto devices = inventory_.List(ctx);
  if (!devices) return Fail(devices.error());
  std::vector<NasDiskInfo> out;
  for (const DiskInfo& dev : *devices) {
    if (dev.root.type != "disk") continue;
    NasDiskInfo disk;
    disk.name = dev.root.name;
    disk.path = dev.root.path;
    disk.size = dev.root.size_str;
    disk.size_int = dev.root.size_int_str;
    disk.vender_model = dev.root.display_name;
    disk.part_label_type = dev.root.ptype;
    disk.tran_name = dev.root.tran_name;
    disk.is_external_disk = !disk.tran_name.empty();

    uint64_t used_sum = 0;
    uint64_t size_sum = 0;
    std::vector<PartitionInfo> kept;
    for (const DiskInfoChildren& child : dev.children) {
      BuiltPartition b = BuildPartitionInfo(child);
      // Hidden partitions count too: the disk's figures are the whole disk's.
      used_sum += b.used;
      size_sum += b.size;
      // The marker is the only step that sets is_system_root on the disk and its partitions, so it
      // must run before the keep test below and the root checks after the loop; without a marker
      // no disk counts as a system disk.
      if (marker_ && !b.part.mount_point.empty() && b.part.filesystem != "swap") marker_->Mark(ctx, disk, b.part);
      if (child.label != "kernel" && b.part.mount_point != "/rom" &&
          (b.part.is_system_root || b.size >= kMinListedPartitionBytes)) {
        kept.push_back(std::move(b.part));
      }
    }

    // The disk's own size, not the partitions' sum, decides listing and free space.
    uint64_t disk_size = UnsignedOrZero(disk.size_int);
    std::string raid_text = raid_ ? raid_->RAIDMember(ctx, disk.name) : "";
    // A system disk is always listed, except a loop device with no partition left; any other disk
    // is skipped under 1,000,000,000 bytes or when the RAID reader names an array.
    if (disk.is_system_root) {
      if (disk.part_label_type == "LOOP" && kept.empty()) continue;
    } else if (disk_size < kMinListedDiskBytes || !raid_text.empty()) {
      continue;
    }
    ApplyDiskUsage(disk, used_sum, size_sum);
    if (disk.is_system_root) {
      if (auto free = BuildFreeSpacePartition(disk_size, size_sum)) kept.push_back(std::move(*free));
    }
    disk.childrens = std::move(kept);
    if (smart_ && SmartWarning(ctx, disk)) disk.smart_warning = true;
    out.push_back(std::move(disk));
  }
  return out;
}

// False when the configuration read fails, is absent or disabled, or does not watch this disk's
// path; true when the health read fails or gives any word other than "PASSED".
bool DiskStatusService::SmartWarning(const Context& ctx, const NasDiskInfo& disk) {
  // Read for every disk: the configuration may change between two disks.
  auto cfg = smart_->Config(ctx);
  if (!cfg || !*cfg || !(*cfg)->enable) return false;
  const auto& paths = (*cfg)->device_paths;
  if (std::find(paths.begin(), paths.end(), disk.path) == paths.end()) return false;
  auto health = smart_->Health(ctx, disk.name);
  return !health || *health != "PASSED";
}

}  // namespace tl::storage
