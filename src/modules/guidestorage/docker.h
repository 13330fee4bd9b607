// Docker on the guide: whether the daemon is installed and running, a warning
// when its data root sits on the system disk or on NTFS, start and stop, the
// partitions fit to hold its data, and the move of the data root to one of
// them. Two use cases over four ports, built for one request and dropped.
//
//   GuideDockerTransferService t(reader, writer);
//   auto r = t.Transfer(ctx, "/mnt/sdb1/docker", false, false);
//   // {} moved; {"result":{"emptyPathWarning":true,"path":...}} asks the
//   // caller to confirm a target that holds files (force, overwriteDir).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/guidestorage/records.h"
#include "storage/disk_records.h"

namespace tl::guidestorage {

inline constexpr std::string_view kDockerSystemRootWarning =
    "当前docker根目录位于系统根目录，可能会占用大量系统空间，影响系统的正常运行，建议使用docker迁移向导将docker根目录迁移到外置硬盘上";
inline constexpr std::string_view kDockerNtfsWarning = "当前docker根目录位于ntfs分区，会出现很多奇怪的问题，建议迁移到ext4分区";
inline constexpr std::string_view kDockerStartFailed = "docker启动失败";
inline constexpr std::string_view kDockerStopFailed = "docker停止失败";
inline constexpr std::string_view kSameDirectory = "不能选择同一个目录";
inline constexpr std::string_view kSystemOrMntRoot = "路径不合法，不能在系统目录或者mnt根目录上";
inline constexpr std::string_view kOnNtfs = "路径不合法，不能在ntfs分区的目录上";
inline constexpr std::string_view kOnSystem = "路径不合法，不能在系统目录上";
inline constexpr std::string_view kOnRootPartition = "不能选择原docker根目录所在分区";
inline constexpr std::string_view kPathInfoFailed = "路径信息获取失败";
inline constexpr std::string_view kCopyFailed = "复制迁移docker目录失败，请检查目标路径";
// The copy step's answer for a target that holds files and was not
// confirmed; Transfer turns it into the warning reply, never a failure.
inline constexpr std::string_view kTargetNotEmpty = "目标路径不为空";

struct GuideDockerRuntimeSnapshot {
  bool installed = false;
  bool running = false;
  std::string path;  // data root
  std::string error_info;
};

struct GuideDockerRootSnapshot {
  std::string path;
};

struct PartitionCandidate {
  std::string mount_point;
  std::string filesystem;
  uint64_t size_bytes = 0;
  std::string path;  // mount point + "/docker"
};

class GuideDockerRuntimeReader {
 public:
  virtual ~GuideDockerRuntimeReader() = default;
  virtual Result<GuideDockerRuntimeSnapshot> ReadDockerRuntime(const Context& ctx) = 0;
};

class GuideDockerRuntimeWriter {
 public:
  virtual ~GuideDockerRuntimeWriter() = default;
  virtual Status Start(const Context& ctx) = 0;
  virtual Status Stop(const Context& ctx) = 0;
};

class GuideDockerTransferReader {
 public:
  virtual ~GuideDockerTransferReader() = default;
  virtual Result<GuideDockerRootSnapshot> ReadDockerRootPath(const Context& ctx) = 0;
  virtual Result<std::vector<PartitionCandidate>> ReadPartitionCandidates(const Context& ctx) = 0;
  // A target whose contents an overwrite would remove: resolved (symbolic
  // links, "..") and strictly below the mount point of a mounted, writable
  // data partition; the resolved path, else kSystemOrMntRoot.
  virtual Result<std::string> ResolveOverwriteTarget(const Context& ctx, const std::string& path) = 0;
};

class GuideDockerTransferWriter {
 public:
  virtual ~GuideDockerTransferWriter() = default;
  // Copies the current root's data into path (the daemon stopped first);
  // a result (with the kTargetNotEmpty failure) when path holds files and
  // force is not set.
  virtual Result<std::optional<GuideDockerTransferResponseResult>> TransferPath(const Context& ctx,
                                                                                const std::string& path, bool force,
                                                                                bool overwrite_dir,
                                                                                const std::string& root) = 0;
  virtual Status UpdateDockerRootPath(const Context& ctx, const std::string& path) = 0;
  virtual Status ValidateTargetPath(const Context& ctx, const std::string& path, const std::string& root) = 0;
};

// Partitions fit for Docker's data, in list order.
std::vector<PartitionCandidate> BuildPartitionCandidates(const std::vector<storage::NasDiskInfo>& disks);
// The target's checks once its mount facts are known; the first rule that
// matches fails.
Status ValidatePathSnapshot(std::string_view target, std::string_view root, std::string_view source,
                            std::string_view fstype, std::string_view overlay_source, std::string_view root_source);
// The status warning from the disks' docker-root marks ("" for none).
std::string DockerRootWarning(const std::vector<storage::NasDiskInfo>& disks);
// Whether an overwrite may remove `resolved` (already resolved): strictly
// below the mount point of a mounted, writable partition that is not the
// system root.
bool OverwriteTargetAllowed(std::string_view resolved, const std::vector<storage::NasDiskInfo>& disks);

class GuideDockerRuntimeService {
 public:
  GuideDockerRuntimeService(GuideDockerRuntimeReader& r, GuideDockerRuntimeWriter& w) : reader_(r), writer_(w) {}
  Result<GuideDockerStatusResponse> GetStatus(const Context& ctx);
  Result<json::SDKNormalResponse> Switch(const Context& ctx, bool enable);

 private:
  GuideDockerRuntimeReader& reader_;
  GuideDockerRuntimeWriter& writer_;
};

class GuideDockerTransferService {
 public:
  GuideDockerTransferService(GuideDockerTransferReader& r, GuideDockerTransferWriter& w) : reader_(r), writer_(w) {}
  Result<GuideDockerPartitionListResponse> GetPartitionList(const Context& ctx);
  Result<GuideDockerTransferResponse> Transfer(const Context& ctx, const std::string& path, bool force,
                                               bool overwrite_dir);

 private:
  GuideDockerTransferReader& reader_;
  GuideDockerTransferWriter& writer_;
};

}  // namespace tl::guidestorage
