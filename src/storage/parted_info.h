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
#include <optional>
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

// A path's real location (symbolic links resolved), nullopt when it does
// not exist.
using RealPathFn = std::function<std::optional<std::string>(std::string_view)>;

struct SystemPartedStoreOptions {
  std::string mdstat_path{kMdstatDefault};
  // The access test of the RAID status table; tests map sandbox paths.
  std::function<bool(std::string_view)> can_access;  // empty: pkg::canAccessPath
  // Where the mount table's questions start from; tests map sandbox paths.
  RealPathFn real_path;  // empty: std::filesystem::canonical
};

// The mount table, read once (one `findmnt` listing) for every question one
// request asks of it: the devices behind the system directories and behind
// Docker's data root. A listing that fails answers "" to every question, as
// the per-directory `findmnt -T ... | sed -n 2p` did when findmnt failed.
struct MountEntry {
  std::string target;
  std::string source;  // without the "[fsroot]" suffix
  std::string fsroot;
};
class MountTable {
 public:
  MountTable(std::vector<MountEntry> entries, RealPathFn real_path);
  // "findmnt -J -l -v -o TARGET,SOURCE,FSROOT", once per request that
  // carries a memo (core/request_memo.h).
  static MountTable Read(const Context& ctx, ports::CommandRunner& runner, RealPathFn real_path = nullptr);
  // What the second line of "findmnt -T <path> -o SOURCE" says (with_fsroot;
  // "-v" without): the path's real location walked up to the nearest
  // directory that is a mount target; the first mount there; its source,
  // followed by "[fsroot]" when with_fsroot and the mount shows a
  // subdirectory of its file system. "" for a path that does not exist or
  // no mount.
  std::string SourceOf(std::string_view path, bool with_fsroot) const;

 private:
  static MountTable ReadAfresh(const Context& ctx, ports::CommandRunner& runner, RealPathFn real_path);

  std::vector<MountEntry> entries_;
  RealPathFn real_path_;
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

// The readers below ask the mount table (MountTable::Read) and the RAID
// status table once per request that carries a memo; the parted reader and
// the disk status list put one on their context.
//
// Devices behind /overlay, /rom, /boot and / in this order, one entry each
// (empty ones included).
std::vector<std::string> get_boot_parts(const Context& ctx, ports::CommandRunner& runner,
                                        const RealPathFn& real_path = nullptr);
// Device of dockerd's data root, "NOTFOUND" when none: "uci get
// dockerd.globals.data_root", then the mount table's answers.
std::string get_docker_part(const Context& ctx, ports::CommandRunner& runner, const RealPathFn& real_path = nullptr);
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
