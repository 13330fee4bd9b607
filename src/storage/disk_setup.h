// Disk set-up: initialising a whole disk (GPT, one ext4 partition, mounted
// and entered in the mount table), adding a partition in the free space at
// the end, formatting one device and mounting it, mounting a partition at a
// chosen directory, and proposing mount directories. Mounts are only ever
// made below /mnt.
//
//   storage::DiskSetupService svc(snapshots, commands, generator, pause);
//   auto disk = svc.InitDisk(ctx, "sdb", "/dev/sdb");
//   auto part = svc.MountPartition(ctx, uuid, "/dev/sdb1", "/mnt/usb");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "storage/disk_commands.h"
#include "storage/disk_records.h"

namespace tl::storage {

inline constexpr std::string_view kBadMountPoint = "挂载点必须以/开头且至少一级目录，例如/mnt/mydata";
inline constexpr std::string_view kMountPointGenFailed = "mountPoint生成失败";
inline constexpr std::string_view kNoFreeSpaceAtEnd = "磁盘末尾没有足够的空闲空间";

struct PartitionSnapshot {
  std::string filesystem;
  std::string mount_point;  // "" or "-": not mounted
  std::string name;
  std::string path;
  uint64_t sec_end = 0;
  uint64_t sec_start = 0;
  std::string uuid;
};

struct DiskSnapshot {
  std::string name;
  std::string part_label_type;
  std::string path;
  std::vector<PartitionSnapshot> partitions;
};

std::vector<DiskSnapshot> BuildDiskSnapshots(const std::vector<NasDiskInfo>& disks);
bool IsMounted(std::string_view mount_point);

// A mount point the set-up flows may use: absolute, strictly below /mnt/,
// no empty, "." or ".." element and no control character.
bool IsMountPointUnderMnt(std::string_view mount_point);

class SnapshotReader {
 public:
  virtual ~SnapshotReader() = default;
  // The disks, then the RAID arrays.
  virtual Result<std::vector<DiskSnapshot>> ReadAll(const Context& ctx) = 0;
  virtual Result<std::optional<DiskSnapshot>> ReadDisk(const Context& ctx, std::string_view name) = 0;
  // With the free areas as partitions named "" and filesystem "Free Space".
  virtual Result<std::optional<DiskSnapshot>> ReadDiskIncludeFree(const Context& ctx, std::string_view name) = 0;
};

class MountPointGenerator {
 public:
  virtual ~MountPointGenerator() = default;
  // The script's proposal for a device name (sdb1); "" when it has none.
  virtual std::string Generate(std::string_view device_name) = 0;
};

// Waits between a table change and the next read; tests pass a recorder.
using SetupPause = std::function<void(std::chrono::milliseconds)>;
void SleepPause(std::chrono::milliseconds d);

class DiskSetupService {
 public:
  // The stores outlive the service.
  DiskSetupService(SnapshotReader& snapshots, DiskCommandStore& commands, MountPointGenerator& generator,
                   SetupPause pause)
      : snapshots_(snapshots), commands_(commands), generator_(generator), pause_(std::move(pause)) {}

  Result<PartitionInfo> FormatByDevicePath(const Context& ctx, std::string_view device_path);
  // "/mnt/" + the script's name for the path's last element; an element
  // holding a control character is refused before the script runs.
  Result<std::string> GenerateMountPoint(const Context& ctx, std::string_view path);
  Result<NasDiskInfo> InitDisk(const Context& ctx, std::string_view name, std::string_view path);
  Result<NasDiskInfo> InitDiskRest(const Context& ctx, std::string_view name, std::string_view path);
  Result<PartitionInfo> MountPartition(const Context& ctx, std::string_view uuid, std::string_view path,
                                       std::string_view mount_point);

 private:
  void Pause(std::chrono::milliseconds d) {
    if (pause_) pause_(d);
  }
  SnapshotReader& snapshots_;
  DiskCommandStore& commands_;
  MountPointGenerator& generator_;
  SetupPause pause_;
};

}  // namespace tl::storage
