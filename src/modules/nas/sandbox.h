// The sandbox: a partition of an external disk prepared as the router's
// writable layer (the "/overlay" mount of the mount table, used from the next
// boot), and the firmware tool that keeps, drops or leaves it (each followed
// by a reboot).
//
//   nas::Sandbox sandbox(nas::DefaultSandboxPorts(env), modules.storageLock());
//   std::string st = sandbox.ReadStatus(ctx);            // "running", "stopped", "unsupport"
//   Status s = sandbox.FormatPartition(ctx, "/dev/sdb1"); // mkfs, then the "/overlay" entry
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "storage/disk_records.h"
#include "storage/disk_setup.h"
#include "storage/disk_setup_entry.h"

namespace tl::nas {

inline constexpr std::string_view kSandboxRunning = "running";
inline constexpr std::string_view kSandboxStopped = "stopped";
inline constexpr std::string_view kSandboxUnsupported = "unsupport";
inline constexpr std::string_view kSandboxTool = "/usr/sbin/sandbox";
inline constexpr std::string_view kOverlayTarget = "/overlay";
inline constexpr std::string_view kUnsupportedSandboxAction = "unsupported sandbox action";
inline constexpr std::string_view kPartitionNotFound = "partition not found";
inline constexpr std::string_view kSandboxFormatError = "sanbox format error ";
// mkfs leaves the new file system's UUID to the kernel's view a moment late.
inline constexpr std::chrono::seconds kSandboxFormatSettle{3};

class SandboxDiskReader {
 public:
  virtual ~SandboxDiskReader() = default;
  // The status list's disks, then the RAID arrays.
  virtual Result<std::vector<storage::NasDiskInfo>> ReadAll(const Context& ctx) = 0;
};

class SandboxPartitionStore {
 public:
  virtual ~SandboxPartitionStore() = default;
  // Stages the mount section of `uuid` at "/overlay" (an existing section
  // of that UUID is reused); "addFstab param missing" / "add fstab failed".
  virtual Status AddOverlayFstab(std::string_view uuid) = 0;
  // Deletes every mount section whose target is "/overlay", committing the
  // package after each; failures are not reported.
  virtual void ClearOverlayMounts(const Context& ctx) = 0;
  virtual Status CommitFstab() = 0;
  virtual Status Ext4Partition(std::string_view device_path) = 0;
  // "-" does nothing; "/overlay" is refused ("cannot unmount overlay").
  virtual Status Unmount(std::string_view mount_point) = 0;
};

class SandboxRuntimeStore {
 public:
  virtual ~SandboxRuntimeStore() = default;
  virtual bool HasSandboxBinary() = 0;
  // "commit", "reset" or "exit", then a reboot when the tool succeeded.
  virtual Status RunAction(const Context& ctx, std::string_view action) = 0;
  // "running" (exit 0) or "stopped" (a normal exit with status 1); any other
  // outcome is the error.
  virtual Result<std::string> ReadStatus(const Context& ctx) = 0;
};

class SandboxService {
 public:
  // The stores outlive the service; the pause is the wait after mkfs.
  SandboxService(SandboxDiskReader& disks, SandboxPartitionStore& partitions, SandboxRuntimeStore& runtime,
                 storage::SetupPause pause)
      : disks_(disks), partitions_(partitions), runtime_(runtime), pause_(std::move(pause)) {}

  // A failure reads "提交失败" / "退出失败" / "重置失败" + the tool's error.
  Status Commit(const Context& ctx);
  Status Exit(const Context& ctx);
  Status Reset(const Context& ctx);
  // Formats the listed partition `path` as ext4 and makes it the only
  // "/overlay" entry of the mount table. No reboot.
  Status FormatPartition(const Context& ctx, std::string_view path);
  // The present disks that report a transport (never a RAID array).
  Result<std::vector<storage::NasDiskInfo>> ListDisks(const Context& ctx);
  // Never fails: no tool, or no readable status, is "unsupport".
  std::string ReadStatus(const Context& ctx);

 private:
  Status Action(const Context& ctx, std::string_view action, std::string_view failed_prefix);
  SandboxDiskReader& disks_;
  SandboxPartitionStore& partitions_;
  SandboxRuntimeStore& runtime_;
  storage::SetupPause pause_;
};

// The stores of one call.
struct SandboxPorts {
  std::unique_ptr<SandboxDiskReader> disks;
  std::unique_ptr<SandboxPartitionStore> partitions;
  std::unique_ptr<SandboxRuntimeStore> runtime;
  storage::SetupPause pause;
};
using SandboxPortsFactory = std::function<SandboxPorts()>;

// The router's own stores (sandbox_system.cpp): the disk views of `env`,
// its mount table directory, and the tool at /usr/sbin/sandbox.
SandboxPortsFactory DefaultSandboxPorts(storage::DiskSetupEnv env);

// The entry points: a fresh service over fresh stores per call. Preparing a
// partition holds the storage lock from the first listing to the commit, so
// it never interleaves with disk set-up or RAID changes.
class Sandbox {
 public:
  // storage_lock outlives this object.
  Sandbox(SandboxPortsFactory make, std::mutex& storage_lock) : make_(std::move(make)), lock_(storage_lock) {}

  Status Commit(const Context& ctx);
  Status Exit(const Context& ctx);
  Status Reset(const Context& ctx);
  Status FormatPartition(const Context& ctx, std::string_view path);
  Result<std::vector<storage::NasDiskInfo>> ListDisks(const Context& ctx);
  std::string ReadStatus(const Context& ctx);

 private:
  template <class Op>
  auto WithService(Op op) {
    SandboxPorts p = make_();
    SandboxService service(*p.disks, *p.partitions, *p.runtime, p.pause);
    return op(service);
  }
  SandboxPortsFactory make_;
  std::mutex& lock_;
};

}  // namespace tl::nas
