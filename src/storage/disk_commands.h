// The shell steps of disk set-up: mounting, erasing, partitioning and
// formatting a device, and the router's mount table (UCI package "fstab").
// Every value that lands in a command line is quoted for its place.
//
//   storage::SystemDiskCommandStore cmds(runner, {.fstab_dir = "/etc/config"});
//   cmds.Erase("/dev/sdb");                        // dd + parted mklabel gpt
//   auto target = cmds.AddFstab(uuid, "/mnt/data_sdb1", false);   // staged only
//   cmds.CommitFstabAndBlockMount();
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "logger/logger.h"
#include "ports/command_runner.h"

namespace tl::storage {

// The commit steps get this long; the process is killed when it passes.
inline constexpr unsigned kFstabCommitTimeoutSeconds = 60;
inline constexpr std::string_view kDefaultConfigDir = "/etc/config";

class DiskCommandStore {
 public:
  virtual ~DiskCommandStore() = default;
  // Stages a mount section for the file system `uuid` at `target` and
  // returns the target in force: with keep_existing, an entry that already
  // has a target keeps it and nothing is staged.
  virtual Result<std::string> AddFstab(std::string_view uuid, std::string_view target, bool keep_existing) = 0;
  virtual Status CommitFstab() = 0;
  virtual Status CommitFstabAndBlockMount() = 0;
  virtual Status Erase(std::string_view disk_path) = 0;
  virtual Status Ext4Partition(std::string_view device_path) = 0;
  virtual Status FixGPTTable(std::string_view disk_path) = 0;
  virtual Status MakePart(std::string_view disk_path) = 0;
  virtual Status MakePartRange(std::string_view disk_path, std::string_view name, uint64_t first, uint64_t last) = 0;
  virtual Status Mount(std::string_view device, std::string_view mount_point) = 0;
  virtual Status UnMount(std::string_view device) = 0;
  // "-" (not mounted) succeeds without running anything; "/overlay" is refused.
  virtual Status Unmount(std::string_view mount_point) = 0;
};

// One mount section of the fstab package as read.
struct FstabMount {
  std::string name;  // section name; "@mount[N]" for an unnamed one
  std::string uuid;
  std::string target;
};
// The mount sections of <dir>/fstab in file order (none when the file is
// missing or does not parse).
std::vector<FstabMount> loadFstabMounts(const std::string& dir);

struct DiskCommandOptions {
  std::string fstab_dir{kDefaultConfigDir};
  logger::Logger* log = nullptr;  // debug lines; none: not logged
};

// The router's tools through `runner`, each on a background context: a
// client that goes away never stops a disk half-way.
class SystemDiskCommandStore final : public DiskCommandStore {
 public:
  SystemDiskCommandStore(ports::CommandRunner& runner, DiskCommandOptions options)
      : runner_(runner), options_(std::move(options)) {}
  Result<std::string> AddFstab(std::string_view uuid, std::string_view target, bool keep_existing) override;
  Status CommitFstab() override;
  Status CommitFstabAndBlockMount() override;
  Status Erase(std::string_view disk_path) override;
  Status Ext4Partition(std::string_view device_path) override;
  Status FixGPTTable(std::string_view disk_path) override;
  Status MakePart(std::string_view disk_path) override;
  Status MakePartRange(std::string_view disk_path, std::string_view name, uint64_t first, uint64_t last) override;
  Status Mount(std::string_view device, std::string_view mount_point) override;
  Status UnMount(std::string_view device) override;
  Status Unmount(std::string_view mount_point) override;

 private:
  ports::CommandRunner& runner_;
  DiskCommandOptions options_;
};

// The mount directory name the router's script proposes for a device
// (sdb1), "data_" + name when the script fails or is missing.
std::string genMountPoint(ports::CommandRunner& runner, std::string_view name);

}  // namespace tl::storage
