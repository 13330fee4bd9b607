/*
 * Wires DiskSetupService to the system: snapshots from the disk listing and parted, mount-point
 * names from a script, and the system command store. Each entry point builds a fresh Flows, so no
 * store state survives between calls. Init, init-rest, format and mount hold lock_ for the whole
 * flow, pauses included, so those run one at a time. The mount-point proposal and the fstab
 * helpers take no lock. The init entries first check the target against the listed disks and pass
 * the listed path on.
 */
#include "storage/disk_setup_entry.h"

#include <sys/stat.h>

#include "core/text.h"
#include "pkg/path_pattern.h"

namespace tl::storage {
namespace {

class SystemSnapshotReader final : public SnapshotReader {
 public:
  explicit SystemSnapshotReader(const StorageEnv& env) : env_(env) {}
  Result<std::vector<DiskSnapshot>> ReadAll(const Context& ctx) override {
    auto all = getAllDisks(ctx, env_);
    if (!all) return Fail(all.error());
    // Disk and array order from getAllDisks is kept.
    return BuildDiskSnapshots(*all);
  }
  Result<std::optional<DiskSnapshot>> ReadDisk(const Context& ctx, std::string_view name) override {
    return Read(name, false);
  }
  Result<std::optional<DiskSnapshot>> ReadDiskIncludeFree(const Context& ctx, std::string_view name) override {
    return Read(name, true);
  }

 private:
  // A parted store is built per call and read with a background context, not the caller's. The
  // result always holds a disk; a name mismatch is caught by the callers' checks.
  Result<std::optional<DiskSnapshot>> Read(std::string_view name, bool include_free) {
    SystemPartedStore store(*env_.runner, env_.parted);
    auto disk = PartedInfoService(store).Read(Context::Background(), name, include_free);
    if (!disk) return Fail(disk.error());
    return std::optional<DiskSnapshot>(BuildDiskSnapshots({*disk}).front());
  }
  const StorageEnv& env_;
};

class ScriptMountPointGenerator final : public MountPointGenerator {
 public:
  explicit ScriptMountPointGenerator(ports::CommandRunner& runner) : runner_(runner) {}
  std::string Generate(std::string_view device_name) override { return genMountPoint(runner_, device_name); }

 private:
  ports::CommandRunner& runner_;
};

bool IsBlockDevice(const std::string& path) {
  struct stat st {};
  // stat follows symlinks. This is true only when stat succeeds and the target is a block device.
  return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// The service over the system's stores, alive for one call.
struct Flows {
  // The service holds references to the three stores, which are declared and so built before it.
  explicit Flows(const DiskSetupEnv& env)
      : snapshots(env.storage),
        commands(*env.storage.runner, env.commands),
        generator(*env.storage.runner),
        service(snapshots, commands, generator, env.pause) {}
  SystemSnapshotReader snapshots;
  SystemDiskCommandStore commands;
  ScriptMountPointGenerator generator;
  DiskSetupService service;
};

}  // namespace

// With no is_block_device function the stat check is used, and pauses really sleep.
DiskSetupEnv DefaultDiskSetupEnv(logger::Logger* log) {
  return DiskSetupEnv{
      .storage = DefaultStorageEnv(),
      .commands = {.fstab_dir = std::string(kDefaultConfigDir), .log = log},
      .is_block_device = nullptr,
      .pause = SleepPause,
  };
}

// The name rule is checked before any listing. The listed path equals `path` and is returned for
// the flow to use.
Result<std::string> DiskSetup::CheckInitTarget(const Context& ctx, std::string_view name, std::string_view path) {
  if (!IsDiskName(name)) return Fail(std::string(kInvalidDiskName));
  std::vector<NasDiskInfo> listed;
  // A non-empty match means an array name such as md0, looked up in the RAID list instead of the
  // status list.
  if (!pkg::matchStringOnce(name, "^md\\d+$").empty()) {
    // Arrays are only in the RAID list; without one there is no array.
    SystemRaidInventoryStore store(env_.storage);
    auto arrays = RaidInventoryService(store).List(ctx);
    // Any listing error becomes "disk not found".
    if (!arrays) return Fail("disk not found");
    listed = std::move(*arrays);
  } else {
    auto status = getDisksStatus(ctx, env_.storage);
    if (!status) return Fail(status.error());
    listed = std::move(status->disks);
  }
  const NasDiskInfo* disk = nullptr;
  for (const NasDiskInfo& d : listed) {
    if (d.name == name) {
      disk = &d;
      break;
    }
  }
  if (!disk) return Fail("disk not found");
  // Exact comparison: "/dev/sdb/" or a symlink to the disk is refused.
  if (disk->path != path) return Fail(std::string(kDiskPathMismatch));
  bool block = env_.is_block_device ? env_.is_block_device(disk->path) : IsBlockDevice(disk->path);
  if (!block) return Fail(std::string(kNotABlockDevice));
  // The system and docker root flags come from the listing just read.
  if (disk->is_system_root || disk->is_docker_root) return Fail(std::string(kRootDiskRefused));
  return disk->path;
}

Result<NasDiskInfo> DiskSetup::NasDiskInit(const Context& ctx, std::string_view name, std::string_view path) {
  // The lock covers the target check as well as the flow, so the checked disk cannot change in
  // between.
  std::lock_guard hold(lock_);
  Flows f(env_);
  // Empty values get the flow's own answer.
  if (name.empty() || path.empty()) return f.service.InitDisk(ctx, name, path);
  auto listed = CheckInitTarget(ctx, name, path);
  if (!listed) return Fail(listed.error());
  return f.service.InitDisk(ctx, name, *listed);
}

Result<NasDiskInfo> DiskSetup::NasDiskInitRest(const Context& ctx, std::string_view name, std::string_view path) {
  std::lock_guard hold(lock_);
  Flows f(env_);
  if (name.empty() || path.empty()) return f.service.InitDiskRest(ctx, name, path);
  auto listed = CheckInitTarget(ctx, name, path);
  if (!listed) return Fail(listed.error());
  return f.service.InitDiskRest(ctx, name, *listed);
}

// No lock is taken: proposing a name changes no disk.
Result<std::string> DiskSetup::NasDiskMountPoint(const Context& ctx, std::string_view path) {
  Flows f(env_);
  return f.service.GenerateMountPoint(ctx, path);
}

Result<PartitionInfo> DiskSetup::NasDiskPartitionFormatByDevicePath(const Context& ctx,
                                                                    std::string_view device_path) {
  std::lock_guard hold(lock_);
  return FormatByDevicePathLocked(ctx, device_path);
}

// The caller must already hold lock_; this method does not take it.
Result<PartitionInfo> DiskSetup::FormatByDevicePathLocked(const Context& ctx, std::string_view device_path) {
  Flows f(env_);
  return f.service.FormatByDevicePath(ctx, device_path);
}

Result<PartitionInfo> DiskSetup::NasDiskPartitionMount(const Context& ctx, std::string_view uuid,
                                                       std::string_view path, std::string_view mount_point) {
  std::lock_guard hold(lock_);
  Flows f(env_);
  // The mount point is trimmed before the flow's check, so " /mnt/a " is used as "/mnt/a".
  return f.service.MountPartition(ctx, uuid, path, TrimSpace(mount_point));
}

// A command store is built for this call alone, and no lock is held.
Result<std::string> DiskSetup::AddFstab(std::string_view uuid, std::string_view target, bool keep_existing) {
  return SystemDiskCommandStore(*env_.storage.runner, env_.commands).AddFstab(uuid, target, keep_existing);
}

Status DiskSetup::CommitFstab() { return SystemDiskCommandStore(*env_.storage.runner, env_.commands).CommitFstab(); }

}  // namespace tl::storage
