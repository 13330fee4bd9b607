// The entry points of disk set-up on the router: each builds a fresh set-up
// service over the system's stores and runs it. The flows that change
// disks, mounts or the mount table hold the storage lock for their whole
// run, so two calls never interleave their dd, parted and mkfs; RAID and the
// sandbox take the same lock.
//
//   storage::DiskSetup setup(storage::DefaultDiskSetupEnv(), modules.storageLock());
//   auto disk = setup.NasDiskInit(ctx, "sdb", "/dev/sdb");
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "storage/disk_commands.h"
#include "storage/disk_list.h"
#include "storage/disk_setup.h"

namespace tl::storage {

inline constexpr std::string_view kInvalidDiskName = "invalid disk name";
inline constexpr std::string_view kDiskPathMismatch = "disk path mismatch";
inline constexpr std::string_view kNotABlockDevice = "not a block device";
inline constexpr std::string_view kRootDiskRefused = "cannot initialise the system or docker disk";

struct DiskSetupEnv {
  StorageEnv storage;
  DiskCommandOptions commands;
  // Whether the path is a block device; empty: stat(2).
  std::function<bool(const std::string& path)> is_block_device;
  SetupPause pause = SleepPause;
};
// The router's own, with the service facility for the debug lines.
DiskSetupEnv DefaultDiskSetupEnv(logger::Logger* log);

class DiskSetup {
 public:
  // lock is the storage lock; it outlives this object.
  DiskSetup(DiskSetupEnv env, std::mutex& lock) : env_(std::move(env)), lock_(lock) {}

  // Only a listed disk that holds neither the system nor Docker's data, at
  // its listed path, is erased.
  Result<NasDiskInfo> NasDiskInit(const Context& ctx, std::string_view name, std::string_view path);
  Result<NasDiskInfo> NasDiskInitRest(const Context& ctx, std::string_view name, std::string_view path);
  Result<std::string> NasDiskMountPoint(const Context& ctx, std::string_view path);
  Result<PartitionInfo> NasDiskPartitionFormatByDevicePath(const Context& ctx, std::string_view device_path);
  // The same for a caller that already holds the storage lock (RAID create).
  Result<PartitionInfo> FormatByDevicePathLocked(const Context& ctx, std::string_view device_path);
  // The mount point is trimmed of white space first.
  Result<PartitionInfo> NasDiskPartitionMount(const Context& ctx, std::string_view uuid, std::string_view path,
                                              std::string_view mount_point);
  // Shared steps for the sandbox; they never take the lock themselves.
  Result<std::string> AddFstab(std::string_view uuid, std::string_view target, bool keep_existing);
  Status CommitFstab();

  std::mutex& lock() { return lock_; }

 private:
  // The listed path of an init target, or the refusal.
  Result<std::string> CheckInitTarget(const Context& ctx, std::string_view name, std::string_view path);

  const DiskSetupEnv env_;
  std::mutex& lock_;
};

}  // namespace tl::storage
