/*
 * Sets up the three download services (aria2, qBittorrent, Transmission) and reports their state.
 * Free functions turn inputs into uci and shell command lines and check a requested download path
 * against the partition list, while the two Get services only forward reader snapshots.
 * DownloadInitFlows runs each set-up as: validate paths, create folders, take the package lock,
 * write options, restart. Folders it created are removed by MadeFolders unless the flow reaches
 * its end, and aria2 adds tracker resolution between its config and its restart.
 */
#include "modules/guidestorage/download.h"

#include <algorithm>

#include "core/text.h"
#include "exec/shell.h"
#include "pkg/path_pattern.h"

namespace tl::guidestorage {
namespace {

using exec::ShellQuote;

json::SDKNormalResponse Success() {
  json::SDKNormalResponse r;
  r.success = json::kCodeOK;
  return r;
}

// Quotes key and value together as one shell word, so "aria2.main.dir" and "/mnt/a b" become the
// single argument "aria2.main.dir=/mnt/a b" to uci set.
std::string UciSet(std::string_view key, std::string_view value) {
  return "uci set " + ShellQuote(std::string(key) + "=" + std::string(value));
}

bool AnyControlByte(const std::vector<std::string>& values) {
  return std::ranges::any_of(values, [](const std::string& v) { return HasControlByte(v); });
}

// The folders a set-up made, removed again unless it got to its end.
class MadeFolders {
 public:
  // Holds a reference to ctx, so it must not outlive the context it was built with; copying is
  // deleted so the folders are removed at most once.
  MadeFolders(GuideDownloadServicesWriter& w, const Context& ctx, std::vector<std::string> made)
      : writer_(w), ctx_(ctx), made_(std::move(made)) {}
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders() {
    if (!kept_ && !made_.empty()) writer_.RemoveDirs(ctx_, made_);
  }
  void Keep() { kept_ = true; }

 private:
  GuideDownloadServicesWriter& writer_;
  const Context& ctx_;
  std::vector<std::string> made_;
  bool kept_ = false;
};

}  // namespace

std::vector<std::string> ParseTrackers(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find_first_of("\r\n,", i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view piece = TrimSpace(text.substr(i, j - i));
    if (!piece.empty()) out.emplace_back(piece);
    i = j + 1;
  }
  return out;
}

// These are uci set lines only; nothing here commits them.
std::vector<std::string> BuildAria2ConfigCommands(const Aria2InitInput& in) {
  return {"uci set aria2.main.rpc_auth_method='token'", UciSet("aria2.main.config_dir", in.config_path),
          UciSet("aria2.main.dir", in.download_path), "uci set aria2.main.enabled='1'",
          UciSet("aria2.main.rpc_secret", in.rpc_token)};
}

std::vector<std::string> BuildAria2TrackerCommandBatches(const std::vector<std::string>& trackers, bool list_exists) {
  std::vector<std::string> out;
  // An empty tracker list produces no commands, so an existing list is kept rather than cleared.
  if (trackers.empty()) return out;
  // Deleting a list that does not exist fails, and a first set-up has none.
  if (list_exists) out.push_back("uci delete aria2.main.bt_tracker");
  for (const auto& t : trackers) out.push_back("uci add_list " + ShellQuote("aria2.main.bt_tracker=" + t));
  return out;
}

std::vector<std::string> BuildQbittorrentConfigCommands(const QbittorrentInitInput& in) {
  return {UciSet("qbittorrent.main.profile", in.config_path), UciSet("qbittorrent.main.SavePath", in.download_path),
          "uci set qbittorrent.main.enabled=1"};
}

std::vector<std::string> BuildTransmissionConfigCommands(const TransmissionInitInput& in) {
  // @transmission[0] addresses the first section of type transmission, which may be unnamed.
  return {UciSet("transmission.@transmission[0].config_dir", in.config_path),
          UciSet("transmission.@transmission[0].download_dir", in.download_path),
          "uci set transmission.@transmission[0].enabled=1"};
}

std::vector<std::string> BuildEnsureDownloadDirCommands(const std::string& path) {
  const std::string q = ShellQuote(path);
  // Other services write there too: the folder is opened up to everyone.
  // Only a directory is (a link to one counts): a file of that name fails
  // the step, mode untouched.
  return {"[ -d " + q + " ] || mkdir -p " + q, "[ -d " + q + " ] && chmod 777 " + q};
}

// Unlike the Docker candidates, ntfs, vfat and exfat partitions are offered and there is no size
// floor; each entry is the mount point plus "/download".
std::vector<std::string> BuildDownloadPartitions(const std::vector<storage::NasDiskInfo>& disks) {
  std::vector<std::string> out;
  for (const auto& d : disks) {
    for (const auto& p : d.childrens) {
      if (p.is_system_root || p.is_read_only || p.mount_point.empty()) continue;
      if (p.filesystem == "squashfs" || p.filesystem == "swap") continue;
      out.push_back(p.mount_point + "/download");
    }
  }
  return out;
}

Status CheckDownloadPath(std::string_view request, const std::optional<std::string>& resolved,
                         const std::vector<std::string>& bases) {
  if (request.empty() || request.front() != '/') return Fail(std::string(kPathNotAbsolute));
  if (HasControlByte(request)) return Fail(std::string(kPathNotOnDisk));
  // The segment scan works on the request as typed: "/mnt/a/../etc" fails while "/mnt/a/..x"
  // passes, because only a whole ".." segment counts. The leading slash yields an empty first
  // segment.
  for (size_t i = 0; i <= request.size();) {
    size_t j = request.find('/', i);
    if (j == std::string_view::npos) j = request.size();
    if (request.substr(i, j - i) == "..") return Fail(std::string(kPathNotOnDisk));
    i = j + 1;
  }
  if (!resolved) return Fail(std::string(kPathNotOnDisk));
  for (const auto& b : bases) {
    // Strictly below means that a path equal to a base is refused.
    if (pkg::PathStrictlyBelow(*resolved, b)) return Ok();
  }
  return Fail(std::string(kPathNotOnDisk));
}

GuideDownloadServiceResponseResult BuildStatusResponse(Aria2Snapshot a, QbittorrentSnapshot q, TransmissionSnapshot t) {
  return {std::move(a), std::move(q), std::move(t)};
}

// The reads run in order and the first failure is returned, so one broken service hides the other
// two.
Result<GuideDownloadServiceResponse> GuideDownloadServiceStatusService::Get(const Context& ctx) {
  auto a = reader_.ReadAria2Status(ctx);
  if (!a) return Fail(a.error());
  auto q = reader_.ReadQbittorrentStatus(ctx);
  if (!q) return Fail(q.error());
  auto t = reader_.ReadTransmissionStatus(ctx);
  if (!t) return Fail(t.error());
  GuideDownloadServiceResponse r;
  r.result = BuildStatusResponse(std::move(*a), std::move(*q), std::move(*t));
  return r;
}

Result<GuideDownloadPartitionListResponse> GuideDownloadPartitionListService::Get(const Context& ctx) {
  auto list = reader_.ReadDownloadPartitions(ctx);
  if (!list) return Fail(list.error());
  GuideDownloadPartitionListResponse r;
  r.result = PartitionListResult{std::move(*list)};
  return r;
}

std::string DownloadInitFlows::ConfiguredConfigPath(const Context& ctx, std::string_view package) {
  // Without a configured reader, or when its read fails, "" comes back, so every config path is
  // then validated. Any package other than aria2 and qbittorrent is read as transmission.
  if (configured_ == nullptr) return "";
  if (package == "aria2") {
    auto s = configured_->ReadAria2Status(ctx);
    return s ? s->config_path : "";
  }
  if (package == "qbittorrent") {
    auto s = configured_->ReadQbittorrentStatus(ctx);
    return s ? s->config_path : "";
  }
  auto s = configured_->ReadTransmissionStatus(ctx);
  return s ? s->config_path : "";
}

Result<DownloadInitFlows::Paths> DownloadInitFlows::PreparePaths(const Context& ctx, const DownloadInitInput& in,
                                                                 std::string_view package) {
  auto download = writer_.ValidateDownloadPath(in.download_path);
  if (!download) return Fail(download.error());
  // The services' init scripts create files in the configuration folder and
  // may hand it to their own user: a new one is held to the download
  // folder's rule. The one the service already has changes nothing.
  Result<std::string> config = in.config_path;
  // An empty config path never matches, so it is always validated.
  if (in.config_path.empty() || in.config_path != ConfiguredConfigPath(ctx, package)) {
    config = writer_.ValidateDownloadPath(in.config_path);
  }
  if (!config) return Fail(config.error());
  auto made = writer_.EnsureDownloadDir(ctx, *download);
  // The failure names the requested download path, not the validated one.
  if (!made) return Fail(in.download_path + std::string(kDirCreateFailedTail));
  if (!writer_.CanAccessPath(*download)) {
    // Folders just made are removed before failing, since no MadeFolders guard exists yet at this
    // point.
    writer_.RemoveDirs(ctx, *made);
    return Fail(std::string(kNoDownloadAccess));
  }
  return Paths{std::move(*config), std::move(*download), std::move(*made)};
}

Result<json::SDKNormalResponse> DownloadInitFlows::InitAria2(const Context& ctx, const Aria2InitInput& in) {
  // Both become option values, where a line break would split them.
  if (HasControlByte(in.rpc_token) || AnyControlByte(ParseTrackers(in.bt_tracker))) {
    return Fail(std::string(kSetFailed) + in.download_path);
  }
  auto paths = PreparePaths(ctx, {in.config_path, in.download_path}, "aria2");
  if (!paths) return Fail(paths.error());
  MadeFolders made(writer_, ctx, std::move(paths->made));
  // The lock is declared after made, so on an early return the lock is released first and the
  // created folders are removed after it.
  ports::PackageLock held = writer_.Lock("aria2");
  Aria2InitInput w = in;
  w.config_path = paths->config_path;
  w.download_path = paths->download_path;
  if (Status s = writer_.WriteAria2Config(ctx, w); !s) return Fail(s.error());
  // Resolution is given the raw tracker text, not the parsed list.
  auto trackers = runtime_.ResolveAria2Trackers(ctx, in.bt_tracker);
  if (!trackers) {
    // Nothing of a failed set-up may wait in the staging area for another
    // writer's commit.
    writer_.Revert(ctx, "aria2");
    return Fail(trackers.error());
  }
  // A line of the public list with a control character is no tracker.
  std::erase_if(*trackers, [](const std::string& t) { return HasControlByte(t); });
  if (Status s = writer_.WriteAria2Trackers(ctx, *trackers); !s) return Fail(s.error());
  if (!writer_.RestartAria2(ctx)) return Fail(std::string(kAria2StartFailed));
  // The created folders are kept only once the restart has succeeded.
  made.Keep();
  return Success();
}

// Both wrappers pass the package's write and restart steps to InitService as member pointers.
Result<json::SDKNormalResponse> DownloadInitFlows::InitQbittorrent(const Context& ctx, const QbittorrentInitInput& in) {
  return InitService(ctx, in, "qbittorrent", &GuideDownloadServicesWriter::WriteQbittorrentConfig,
                     &GuideDownloadServicesWriter::RestartQbittorrent);
}

Result<json::SDKNormalResponse> DownloadInitFlows::InitTransmission(const Context& ctx, const TransmissionInitInput& in) {
  return InitService(ctx, in, "transmission", &GuideDownloadServicesWriter::WriteTransmissionConfig,
                     &GuideDownloadServicesWriter::RestartTransmission);
}

Result<json::SDKNormalResponse> DownloadInitFlows::InitService(const Context& ctx, const DownloadInitInput& in,
                                                               std::string_view package, WriteStep write,
                                                               RestartStep restart) {
  auto paths = PreparePaths(ctx, in, package);
  if (!paths) return Fail(paths.error());
  MadeFolders made(writer_, ctx, std::move(paths->made));
  ports::PackageLock held = writer_.Lock(package);
  // Any write failure gets kSetFailed plus the requested download path, and a restart failure gets
  // kStartFailed.
  if (!(writer_.*write)(ctx, {paths->config_path, paths->download_path})) {
    return Fail(std::string(kSetFailed) + in.download_path);
  }
  if (!(writer_.*restart)(ctx)) return Fail(std::string(kStartFailed));
  made.Keep();
  return Success();
}

}  // namespace tl::guidestorage
