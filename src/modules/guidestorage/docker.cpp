/*
 * Implements the Docker guide's rules and its two services over the ports declared in the header.
 * BuildPartitionCandidates, DockerRootWarning and OverwriteTargetAllowed judge the disk list that
 * the system-side ports fetch, and ValidatePathSnapshot judges mount facts those ports gather.
 * GuideDockerRuntimeService reports and toggles the daemon. GuideDockerTransferService lists
 * candidate targets and runs a move in a fixed order: check the target, validate it, copy, then
 * rewrite the stored root, stopping at the first failure.
 */
#include "modules/guidestorage/docker.h"

#include <charconv>

#include "core/text.h"
#include "pkg/path_pattern.h"

namespace tl::guidestorage {
namespace {

// Accepts only a whole unsigned decimal number; an empty string, a sign, trailing text such as
// "12G" or an overflow gives 0, which the size floor then rejects.
uint64_t ParseSize(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

bool Mounted(const storage::PartitionInfo& p) { return !p.mount_point.empty() && p.mount_point.front() == '/'; }

}  // namespace

std::vector<PartitionCandidate> BuildPartitionCandidates(const std::vector<storage::NasDiskInfo>& disks) {
  constexpr uint64_t kMinBytes = 8589934592ULL;  // 8 GiB, itself too small
  std::vector<PartitionCandidate> out;
  for (const auto& d : disks) {
    for (const auto& p : d.childrens) {
      if (p.is_system_root || p.is_read_only || p.mount_point.empty()) continue;
      const std::string& fs = p.filesystem;
      if (fs == "ntfs" || fs == "swap" || fs == "vfat" || fs == "exfat" || fs == "squashfs") continue;
      uint64_t size = ParseSize(p.size_int);
      // A size equal to the floor is rejected too: exactly 8589934592 bytes is skipped, while
      // 8589934593 passes.
      if (size <= kMinBytes) continue;
      out.push_back({p.mount_point, fs, size, p.mount_point + "/docker"});
    }
  }
  return out;
}

Status ValidatePathSnapshot(std::string_view target, std::string_view root, std::string_view source,
                            std::string_view fstype, std::string_view overlay_source, std::string_view root_source) {
  // The first matching rule wins, so a target equal to the root reports kSameDirectory even when
  // it also sits on overlay.
  if (target == root) return Fail(std::string(kSameDirectory));
  if (fstype == "overlay" || fstype == "tmpfs") return Fail(std::string(kSystemOrMntRoot));
  if (fstype == "ntfs") return Fail(std::string(kOnNtfs));
  if (source == overlay_source) return Fail(std::string(kOnSystem));
  if (source == root_source) return Fail(std::string(kOnRootPartition));
  return Ok();
}

// Only the first disk marked as holding the docker root is examined, and its answer is returned
// even when later disks are marked too.
std::string DockerRootWarning(const std::vector<storage::NasDiskInfo>& disks) {
  for (const auto& d : disks) {
    if (!d.is_docker_root) continue;
    bool seen = false;
    for (const auto& p : d.childrens) {
      if (!p.is_docker_root) continue;
      seen = true;
      if (p.is_system_root) return std::string(kDockerSystemRootWarning);
      if (p.filesystem == "ntfs") return std::string(kDockerNtfsWarning);
    }
    // A marked disk with no marked partition gets the system-root warning, while marked partitions
    // that are neither system root nor ntfs give "".
    return seen ? "" : std::string(kDockerSystemRootWarning);
  }
  return "";
}

bool OverwriteTargetAllowed(std::string_view resolved, const std::vector<storage::NasDiskInfo>& disks) {
  for (const auto& d : disks) {
    for (const auto& p : d.childrens) {
      if (p.is_system_root || p.is_read_only || !Mounted(p) || p.mount_point == "/") continue;
      if (pkg::PathStrictlyBelow(resolved, p.mount_point)) return true;
    }
  }
  return false;
}

// When the daemon is not installed only the status is set, so path and error_info stay empty
// whatever the snapshot holds.
Result<GuideDockerStatusResponse> GuideDockerRuntimeService::GetStatus(const Context& ctx) {
  auto snap = reader_.ReadDockerRuntime(ctx);
  if (!snap) return Fail(snap.error());
  GuideDockerStatusResponseResult r;
  if (!snap->installed) {
    r.status = kStatusNotInstalled;
  } else {
    r.status = snap->running ? kStatusRunning : kStatusStopped;
    r.path = snap->path;
    r.error_info = snap->error_info;
  }
  GuideDockerStatusResponse out;
  out.result = std::move(r);
  return out;
}

Result<json::SDKNormalResponse> GuideDockerRuntimeService::Switch(const Context& ctx, bool enable) {
  if (enable) {
    // The writer's own error is replaced by a fixed message, so callers only ever see
    // kDockerStartFailed or kDockerStopFailed.
    if (!writer_.Start(ctx)) return Fail(std::string(kDockerStartFailed));
  } else if (!writer_.Stop(ctx)) {
    return Fail(std::string(kDockerStopFailed));
  }
  json::SDKNormalResponse r;
  r.success = json::kCodeOK;
  return r;
}

Result<GuideDockerPartitionListResponse> GuideDockerTransferService::GetPartitionList(const Context& ctx) {
  auto cands = reader_.ReadPartitionCandidates(ctx);
  if (!cands) return Fail(cands.error());
  PartitionListResult r;
  for (const auto& c : *cands) r.partition_list.push_back(c.path);
  GuideDockerPartitionListResponse out;
  out.result = std::move(r);
  return out;
}

Result<GuideDockerTransferResponse> GuideDockerTransferService::Transfer(const Context& ctx, const std::string& path,
                                                                        bool force, bool overwrite_dir) {
  // The target becomes a folder name and the daemon's stored data root.
  if (HasControlByte(path)) return Fail(std::string(kSystemOrMntRoot));
  auto root = reader_.ReadDockerRootPath(ctx);
  if (!root) return Fail(root.error());
  if (path == root->path) return Fail(std::string(kSameDirectory));
  std::string target = path;
  // An overwrite removes the target's contents: it must be a data
  // directory below a mounted data partition, never a mount point or a
  // system directory; the removal, copy and option use what was checked.
  if (force && overwrite_dir) {
    // Only the overwrite case is resolved here; with force but not overwrite_dir, the request path
    // is used unchanged.
    auto resolved = reader_.ResolveOverwriteTarget(ctx, path);
    if (!resolved) return Fail(resolved.error());
    target = std::move(*resolved);
  }
  if (Status s = writer_.ValidateTargetPath(ctx, target, root->path); !s) return Fail(s.error());
  auto moved = writer_.TransferPath(ctx, target, force, overwrite_dir, root->path);
  if (!moved) {
    // The not-empty case is recognised by its error text and answered with a success-shaped reply
    // carrying the requested path, and the stored root is left unchanged.
    if (moved.error().text() == kTargetNotEmpty) {
      GuideDockerTransferResponse warn;
      warn.result = GuideDockerTransferResponseResult{.empty_path_warning = true, .path = path};
      return warn;
    }
    return Fail(moved.error());
  }
  // The root is updated last, to the checked target, and only after the copy step succeeded or was
  // skipped; TransferPath's optional value is ignored.
  if (Status s = writer_.UpdateDockerRootPath(ctx, target); !s) return Fail(s.error());
  return GuideDockerTransferResponse{};
}

}  // namespace tl::guidestorage
