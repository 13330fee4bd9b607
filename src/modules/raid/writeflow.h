// Changes of the router's software RAID arrays: create an array from whole
// disks, delete one, add, remove and re-add members; and the router's
// "mdadm" package, from which the init script assembles the arrays at boot.
// Every change destroys the data of the disks it prepares: that is its
// purpose. Each request is checked whole before anything runs, so a refusal
// leaves every disk, array and file as it was.
//
//   raid::RaidChanges changes(raid::DefaultRaidPorts(env), setup, modules.storageLock());
//   auto part = changes.Create(ctx, "raid1", {"/dev/sdb", "/dev/sdc"});   // formatted /dev/mdN
//   Status s = changes.Remove(ctx, "/dev/md0", "/dev/sdc1");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "ports/command_runner.h"
#include "storage/disk_commands.h"
#include "storage/disk_records.h"
#include "storage/disk_setup.h"
#include "storage/disk_setup_entry.h"
#include "storage/raid_inventory.h"

namespace tl::raid {

// Refusals of this system (checked before anything runs).
inline constexpr std::string_view kUnsupportedLevel = "unsupported raid level";
inline constexpr std::string_view kInvalidDevicePath = "invalid device path";
inline constexpr std::string_view kSystemDiskRefused = "cannot use the system or docker disk";
inline constexpr std::string_view kInvalidRaidPath = "invalid raid path";
inline constexpr std::string_view kInvalidMemberPath = "invalid member path";
inline constexpr std::string_view kCannotUnmountOverlay = "cannot unmount overlay";
// The flows' own texts.
inline constexpr std::string_view kNotEnoughMembers = "没有足够的成员设备";
inline constexpr std::string_view kNoFreeMd = "生成raid路径失败";
inline constexpr std::string_view kCreateFailed = "raid创建失败,请重试 ";
inline constexpr std::string_view kUnmountFailed = "卸载磁盘失败";
inline constexpr std::string_view kDeleteFailed = "raid删除失败";
inline constexpr std::string_view kAddFailed = "扩充成员失败 ";
inline constexpr std::string_view kRemoveFailed = "删除成员失败";
inline constexpr std::string_view kRecoverFailed = "恢复失败 ";
inline constexpr std::string_view kLoadConfigFailed = "获取mdadm配置文件失败";
inline constexpr std::string_view kDeleteConfigFailed = "删除mdadm配置失败";
inline constexpr std::string_view kScanFailed = "mdadm -Ds 命令出错";
inline constexpr std::string_view kAddConfigFailed = "添加mdadm配置失败";
inline constexpr std::string_view kDiscoverFailed = "获取raid分区信息失败";
inline constexpr std::string_view kNoRaidMembers = "没有raid分区";

// md devices are numbered below this.
inline constexpr int kMdLimit = 127;
// Remove's two mdadm commands get this long together.
inline constexpr unsigned kRemoveTimeoutSeconds = 10;
// The kernel needs a moment after a table change and after assembling.
inline constexpr std::chrono::seconds kSettle{1};

struct RaidLevel {
  std::string mdadm;  // "0", "1", "5", "6", "10", "linear"
  size_t fewest = 2;
};
// The six request levels; none for any other.
std::optional<RaidLevel> MapRaidLevel(std::string_view level);
// /dev/nvme0n1 -> /dev/nvme0n1p1, /dev/sdc -> /dev/sdc1.
std::string MemberPartition(std::string_view disk_path);
// "sdb" of "/dev/sdb"; "" when the text holds no "/dev/<word>".
std::string deviceNameFromPath(std::string_view path);
// The first N from `start` below 127 whose /dev/mdN does not exist; -1 when
// none is free.
int findFreeMd(const std::function<bool(const std::string&)>& exists, int start);
// True for /dev/md<digits>.
bool IsArrayPath(std::string_view path);

// What the flows read of the system.
class RaidSystemReader {
 public:
  virtual ~RaidSystemReader() = default;
  // The parted reader's record of a device (a disk name: sdb), no free areas.
  virtual Result<storage::NasDiskInfo> ReadDisk(const Context& ctx, std::string_view name) = 0;
  // The disk status list (arrays' member disks are not in it).
  virtual Result<std::vector<storage::NasDiskInfo>> ListDisks(const Context& ctx) = 0;
  // The arrays of the kernel's status table.
  virtual Result<std::vector<storage::NasDiskInfo>> ListArrays(const Context& ctx) = 0;
  // The disks that can become members.
  virtual Result<std::vector<storage::RaidMemberInfo>> CreateList(const Context& ctx) = 0;
  // mdadm's report of an array (the inventory's Detail).
  virtual Result<std::string> Detail(const Context& ctx, std::string_view path) = 0;
  virtual bool MdExists(const std::string& path) = 0;
  // The number of array sections of the "mdadm" package, read afresh.
  virtual Result<size_t> MdadmArraySections() = 0;
};

// The "mdadm" package from what is assembled (Generate) or from the RAID
// members found on the disks (AutoFix). Deletions stay staged when a flow
// fails before its commit.
class MdadmConfigService {
 public:
  MdadmConfigService(RaidSystemReader& reader, ports::CommandRunner& runner) : reader_(reader), runner_(runner) {}
  Status Generate(const Context& ctx);
  Status AutoFix(const Context& ctx);

 private:
  Status ClearArrays(const Context& ctx);
  Status AddArray(const Context& ctx, std::string_view device, std::string_view uuid);
  RaidSystemReader& reader_;
  ports::CommandRunner& runner_;
};

class RaidWriteFlow {
 public:
  // Everything outlives the flow; the pause is the settle wait.
  RaidWriteFlow(RaidSystemReader& reader, storage::DiskCommandStore& disks, ports::CommandRunner& runner,
                MdadmConfigService& config, storage::SetupPause pause)
      : reader_(reader), disks_(disks), runner_(runner), config_(config), pause_(std::move(pause)) {}

  // The new array's device path.
  Result<std::string> Create(const Context& ctx, std::string_view level, const std::vector<std::string>& device_paths);
  // The members are those the status table lists for the array.
  Status Delete(const Context& ctx, std::string_view path, std::string_view mount_path);
  Status Add(const Context& ctx, std::string_view path, std::string_view member_path);
  Status Remove(const Context& ctx, std::string_view path, std::string_view member_path);
  Status Recover(const Context& ctx, std::string_view path, std::string_view member_path, bool check_raid_partition);
  // The listed array at `path`, or kInvalidRaidPath.
  Result<storage::NasDiskInfo> ListedArray(const Context& ctx, std::string_view path);

 private:
  Status CheckEligible(const Context& ctx, std::string_view member_path);
  Status MakeRaidPart(std::string_view disk_path);
  void Pause() {
    if (pause_) pause_(kSettle);
  }
  RaidSystemReader& reader_;
  storage::DiskCommandStore& disks_;
  ports::CommandRunner& runner_;
  MdadmConfigService& config_;
  storage::SetupPause pause_;
};

// The stores of one call.
struct RaidPorts {
  std::unique_ptr<RaidSystemReader> reader;
  std::unique_ptr<storage::DiskCommandStore> disks;
  std::shared_ptr<ports::CommandRunner> runner;
  storage::SetupPause pause;
};
using RaidPortsFactory = std::function<RaidPorts()>;
// The router's own (raid_system.cpp) over the disk set-up's environment.
RaidPortsFactory DefaultRaidPorts(storage::DiskSetupEnv env);

// The entry points: fresh stores per call. Every change holds the storage
// lock for its whole flow (create also across formatting the new array), so
// two creates never pick the same md number and no two changes interleave on
// the same disks.
class RaidChanges {
 public:
  // setup and lock outlive this object; lock is setup's storage lock.
  RaidChanges(RaidPortsFactory make, storage::DiskSetup& setup, std::mutex& lock)
      : make_(std::move(make)), setup_(setup), lock_(lock) {}

  // Creates the array and formats it as the disk set-up's format does.
  Result<storage::PartitionInfo> Create(const Context& ctx, std::string_view level,
                                        const std::vector<std::string>& device_paths);
  Status Delete(const Context& ctx, std::string_view path, std::string_view mount_path);
  Status Add(const Context& ctx, std::string_view path, std::string_view member_path);
  Status Remove(const Context& ctx, std::string_view path, std::string_view member_path);
  Status Recover(const Context& ctx, std::string_view path, std::string_view member_path, bool check_raid_partition);
  Status AutoFix(const Context& ctx);
  // mdadm's report of a listed array.
  Result<std::string> Detail(const Context& ctx, std::string_view path);

 private:
  template <class Op>
  auto WithFlow(Op op) {
    RaidPorts p = make_();
    MdadmConfigService config(*p.reader, *p.runner);
    RaidWriteFlow flow(*p.reader, *p.disks, *p.runner, config, p.pause);
    return op(flow, config);
  }
  RaidPortsFactory make_;
  storage::DiskSetup& setup_;
  std::mutex& lock_;
};

}  // namespace tl::raid
