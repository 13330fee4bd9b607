// The parted reader: one disk as `parted -s -m` describes it, its partitions
// completed with mount point, UUID, usage and the system-root, Docker-root
// and read-only marks. It never fails: what a command cannot tell stays
// empty, and a name outside the storage name rule runs nothing and gives the
// record of an unknown disk (only its name).
//
//   storage::PartedInfoService svc(store);
//   auto disk = svc.Read(ctx, "sda", /*include_free=*/false);   // never an error
//   auto same = storage::get_parted_info("sda", false);          // default store
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "storage/disk_parsers.h"
#include "storage/disk_records.h"
#include "ports/command_runner.h"

namespace tl::storage {

// Where the kernel's RAID status table is read: option "mdstat" of the
// "settings" section (tests point it at a fixture file).
inline constexpr std::string_view kMdstatSetting = "mdstat";
inline constexpr std::string_view kMdstatDefault = "/proc/mdstat";

// Used KiB and percent texts of a mounted partition.
struct UsageText {
  std::string used;
  std::string percent;
};

// What the reader asks of the system. None of the operations fails.
class PartedStore {
 public:
  virtual ~PartedStore() = default;
  // Device of Docker's data root, "NOTFOUND" when there is none.
  virtual std::string DockerDevicePath(const Context& ctx) = 0;
  // The write probe and the system-root and Docker-root marks.
  virtual void MarkMountedPartition(const Context& ctx, NasDiskInfo& disk, PartitionInfo& part,
                                    const std::vector<std::string>& root_paths, const std::string& docker_device) = 0;
  // Mount directory, else "Raid Member: <array> ", else "".
  virtual std::string MountPoint(const Context& ctx, std::string_view partition) = 0;
  virtual std::string Parted(const Context& ctx, std::string_view disk) = 0;
  virtual UsageText PartitionUsage(const Context& ctx, std::string_view partition) = 0;
  // Devices of the system mounts (/overlay, /rom, /boot, /), "" entries kept.
  virtual std::vector<std::string> RootPaths(const Context& ctx) = 0;
  virtual std::string UUID(const Context& ctx, std::string_view partition_path) = 0;
};

class PartedInfoService {
 public:
  explicit PartedInfoService(PartedStore& store) : store_(store) {}
  // Never an error; the result type is for callers that test one.
  Result<NasDiskInfo> Read(const Context& ctx, std::string_view name, bool include_free);

 private:
  PartedStore& store_;
};

struct SystemPartedStoreOptions {
  std::string mdstat_path{kMdstatDefault};
  // The access test of the RAID status table; tests map sandbox paths.
  std::function<bool(std::string_view)> can_access;  // empty: pkg::canAccessPath
};

// The commands of the real system, through `runner` (shell batches without
// a time-out of their own).
class SystemPartedStore final : public PartedStore {
 public:
  explicit SystemPartedStore(ports::CommandRunner& runner, SystemPartedStoreOptions options = {});
  std::string DockerDevicePath(const Context& ctx) override;
  void MarkMountedPartition(const Context& ctx, NasDiskInfo& disk, PartitionInfo& part,
                            const std::vector<std::string>& root_paths, const std::string& docker_device) override;
  std::string MountPoint(const Context& ctx, std::string_view partition) override;
  std::string Parted(const Context& ctx, std::string_view disk) override;
  UsageText PartitionUsage(const Context& ctx, std::string_view partition) override;
  std::vector<std::string> RootPaths(const Context& ctx) override;
  std::string UUID(const Context& ctx, std::string_view partition_path) override;

 private:
  ports::CommandRunner& runner_;
  SystemPartedStoreOptions options_;
};

// The marks of one mounted partition, shared with the disk status list:
// the write probe under its mount point (a failing `touch` means read-only;
// the probe file is removed again), then the system-root and Docker-root
// marks, which compare full device paths.
void fill_part_status(const Context& ctx, ports::CommandRunner& runner, NasDiskInfo& disk, PartitionInfo& part,
                      const std::vector<std::string>& root_paths, const std::string& docker_device);

// Devices behind /overlay, /rom, /boot and / (an entry per command that
// succeeded, empty ones included).
std::vector<std::string> get_boot_parts(const Context& ctx, ports::CommandRunner& runner);
// Device of dockerd's data root, "NOTFOUND" when none.
std::string get_docker_part(const Context& ctx, ports::CommandRunner& runner);
// "Raid Member: <array> " when the status table at mdstat_path lists `name`.
std::string is_raid_member(const Context& ctx, ports::CommandRunner& runner, std::string_view name,
                           const SystemPartedStoreOptions& options);
// df's used KiB, available KiB and percent of /dev/<name>.
PartitionUsageText get_partition_usage(const Context& ctx, ports::CommandRunner& runner, std::string_view name);

// The system store's options on this router: the "mdstat" setting.
SystemPartedStoreOptions DefaultPartedStoreOptions();

// One disk read with the system store, the mdstat setting and a background
// context, so a client that goes away cancels nothing. Never an error.
Result<NasDiskInfo> get_parted_info(std::string_view name, bool include_free);

}  // namespace tl::storage
