// The guide's download services (aria2, qBittorrent, Transmission): their
// status, the partitions that can hold downloads, and each service's
// first set-up (download folder, options, restart). Use cases over stateless
// ports, built for one request.
//
//   DownloadInitFlows flows(writer, runtime);
//   auto r = flows.InitQbittorrent(ctx, {.config_path = "/mnt/sdb1/qb", .download_path = "/mnt/sdb1/download"});
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/guidestorage/records.h"
#include "ports/uci_writer.h"
#include "storage/disk_records.h"

namespace tl::guidestorage {

inline constexpr std::string_view kPathNotAbsolute = "路径错误，请输入绝对路径";
inline constexpr std::string_view kPathNotOnDisk = "路径错误，必须选择硬盘的路径或者/root的路径";
inline constexpr std::string_view kDirCreateFailedTail = " 文件夹创建失败，请检查文件系统是否只读，或者已经存在同名文件";
inline constexpr std::string_view kNoDownloadAccess = "无法访问下载路径";
inline constexpr std::string_view kAria2StartFailed = "aria2启动失败";
inline constexpr std::string_view kStartFailed = "启动失败";
inline constexpr std::string_view kSetFailed = "设置失败";
inline constexpr std::string_view kTrackerFetchFailed = "请求btTacker列表失败，请检查设备网络后，重试或手动配置";
inline constexpr std::string_view kAria2WebPath = "/ariang";
inline constexpr uint32_t kAria2DefaultPort = 6800;

struct Aria2InitInput {
  std::string bt_tracker, config_path, download_path, rpc_token;
};
struct DownloadInitInput {
  std::string config_path, download_path;
};
using QbittorrentInitInput = DownloadInitInput;
using TransmissionInitInput = DownloadInitInput;

using Aria2Snapshot = GuideDownloadAria2Info;
using QbittorrentSnapshot = GuideDownloadServiceInfo;
using TransmissionSnapshot = GuideDownloadServiceInfo;

class GuideDownloadServicesReader {
 public:
  virtual ~GuideDownloadServicesReader() = default;
  virtual Result<Aria2Snapshot> ReadAria2Status(const Context& ctx) = 0;
  virtual Result<QbittorrentSnapshot> ReadQbittorrentStatus(const Context& ctx) = 0;
  virtual Result<TransmissionSnapshot> ReadTransmissionStatus(const Context& ctx) = 0;
};

// Each write stops at its first failing `uci` line and takes back what it
// staged in its package.
class GuideDownloadServicesWriter {
 public:
  virtual ~GuideDownloadServicesWriter() = default;
  // The package's lock, held from the first staged line to the commit.
  virtual ports::PackageLock Lock(std::string_view package) = 0;
  virtual bool CanAccessPath(const std::string& path) = 0;
  // The folder made (with its missing parents) when it is not a directory,
  // then opened up; fails when the path is then no directory (a file of that
  // name keeps its mode). The folders it made, deepest first.
  virtual Result<std::vector<std::string>> EnsureDownloadDir(const Context& ctx, const std::string& path) = 0;
  // Removes those of `made` that are still empty, in order (a failed set-up
  // leaves no folder of its own behind).
  virtual void RemoveDirs(const Context& ctx, const std::vector<std::string>& made) = 0;
  virtual Status RestartAria2(const Context& ctx) = 0;
  virtual Status RestartQbittorrent(const Context& ctx) = 0;
  virtual Status RestartTransmission(const Context& ctx) = 0;
  // The checked path, resolved: what the folder and options then use.
  virtual Result<std::string> ValidateDownloadPath(const std::string& path) = 0;
  virtual Status WriteAria2Config(const Context& ctx, const Aria2InitInput& in) = 0;
  virtual Status WriteAria2Trackers(const Context& ctx, const std::vector<std::string>& trackers) = 0;
  virtual Status WriteQbittorrentConfig(const Context& ctx, const QbittorrentInitInput& in) = 0;
  virtual Status WriteTransmissionConfig(const Context& ctx, const TransmissionInitInput& in) = 0;
  // Takes back the package's staged lines (a flow that fails after staging).
  virtual void Revert(const Context& ctx, std::string_view package) = 0;
};

class GuideDownloadServicesRuntime {
 public:
  virtual ~GuideDownloadServicesRuntime() = default;
  // The given trackers, else the public list's.
  virtual Result<std::vector<std::string>> ResolveAria2Trackers(const Context& ctx, const std::string& bt_tracker) = 0;
};

class GuideDownloadPartitionReader {
 public:
  virtual ~GuideDownloadPartitionReader() = default;
  virtual Result<std::vector<std::string>> ReadDownloadPartitions(const Context& ctx) = 0;
};

// ---- pure ----
std::vector<std::string> ParseTrackers(std::string_view text);
std::vector<std::string> BuildAria2ConfigCommands(const Aria2InitInput& in);
// One batch per line; the delete only when the list exists already.
std::vector<std::string> BuildAria2TrackerCommandBatches(const std::vector<std::string>& trackers, bool list_exists);
std::vector<std::string> BuildQbittorrentConfigCommands(const QbittorrentInitInput& in);
std::vector<std::string> BuildTransmissionConfigCommands(const TransmissionInitInput& in);
std::vector<std::string> BuildEnsureDownloadDirCommands(const std::string& path);
std::vector<std::string> BuildDownloadPartitions(const std::vector<storage::NasDiskInfo>& disks);
// The download-path rule: the request absolute with no ".." part and no
// control character (it becomes a folder name and a stored option), and its
// resolved form (none: unresolvable) strictly below one of `bases` (/mnt
// and /root, resolved too). The folders themselves are refused, since the
// set-up opens the folder up to everyone.
Status CheckDownloadPath(std::string_view request, const std::optional<std::string>& resolved,
                         const std::vector<std::string>& bases);
GuideDownloadServiceResponseResult BuildStatusResponse(Aria2Snapshot a, QbittorrentSnapshot q, TransmissionSnapshot t);

// ---- use cases ----
class GuideDownloadServiceStatusService {
 public:
  explicit GuideDownloadServiceStatusService(GuideDownloadServicesReader& r) : reader_(r) {}
  Result<GuideDownloadServiceResponse> Get(const Context& ctx);

 private:
  GuideDownloadServicesReader& reader_;
};

class GuideDownloadPartitionListService {
 public:
  explicit GuideDownloadPartitionListService(GuideDownloadPartitionReader& r) : reader_(r) {}
  Result<GuideDownloadPartitionListResponse> Get(const Context& ctx);

 private:
  GuideDownloadPartitionReader& reader_;
};

// The three set-ups: check and open up the download folder, write the
// options, restart the service.
class DownloadInitFlows {
 public:
  // With a reader, a configuration path equal to the one the service already
  // has is taken as it stands (a page that sends the current settings back
  // keeps working); any other is held to the download folder's rule.
  DownloadInitFlows(GuideDownloadServicesWriter& w, GuideDownloadServicesRuntime& rt,
                    GuideDownloadServicesReader* configured = nullptr)
      : writer_(w), runtime_(rt), configured_(configured) {}
  Result<json::SDKNormalResponse> InitAria2(const Context& ctx, const Aria2InitInput& in);
  Result<json::SDKNormalResponse> InitQbittorrent(const Context& ctx, const QbittorrentInitInput& in);
  Result<json::SDKNormalResponse> InitTransmission(const Context& ctx, const TransmissionInitInput& in);

 private:
  using WriteStep = Status (GuideDownloadServicesWriter::*)(const Context&, const DownloadInitInput&);
  using RestartStep = Status (GuideDownloadServicesWriter::*)(const Context&);
  struct Paths {
    std::string config_path, download_path;
    std::vector<std::string> made;  // the folders step 2 made, deepest first
  };
  // Steps 1-3 of every set-up, with the configuration path checked by the
  // same rule: both paths resolved.
  Result<Paths> PreparePaths(const Context& ctx, const DownloadInitInput& in, std::string_view package);
  // The service's configuration path as it stands, "" when unknown.
  std::string ConfiguredConfigPath(const Context& ctx, std::string_view package);
  // qBittorrent's and Transmission's set-up, alike but for their package.
  Result<json::SDKNormalResponse> InitService(const Context& ctx, const DownloadInitInput& in,
                                              std::string_view package, WriteStep write, RestartStep restart);

  GuideDownloadServicesWriter& writer_;
  GuideDownloadServicesRuntime& runtime_;
  GuideDownloadServicesReader* configured_;
};

}  // namespace tl::guidestorage
