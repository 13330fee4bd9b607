#include "storage/parted_info.h"

#include <algorithm>

#include "core/text.h"
#include "exec/shell.h"
#include "net/format.h"
#include "net/settings.h"
#include "pkg/path_pattern.h"
#include "storage/disk_parsers.h"

namespace tl::storage {
namespace {

constexpr std::string_view kNotFound = "NOTFOUND";

std::string WithoutLineFeeds(std::string s) {
  std::erase(s, '\n');
  return s;
}

// The source device of the mount holding `path`.
ports::CommandResult FindMountSource(const Context& ctx, ports::CommandRunner& runner, std::string_view path) {
  return runner.Batch(ctx, {"findmnt -T " + exec::ShellQuote(path) + " -v -o SOURCE|sed -n 2p"});
}

}  // namespace

Result<NasDiskInfo> PartedInfoService::Read(const Context& ctx, std::string_view name, bool include_free) {
  if (!IsDiskName(name)) {
    NasDiskInfo bare;
    bare.name = std::string(name);
    return bare;
  }
  std::vector<std::string> root_paths = store_.RootPaths(ctx);
  std::string docker_device = store_.DockerDevicePath(ctx);
  std::string text = store_.Parted(ctx, name);
  NasDiskInfo disk = BuildDiskInfoFromParted(name, include_free, text);

  uint64_t size_sum = 0;
  uint64_t used_sum = 0;
  std::vector<PartitionInfo> kept;
  kept.reserve(disk.childrens.size());
  for (PartitionInfo& part : disk.childrens) {
    if (!part.name.empty()) {
      part.mount_point = store_.MountPoint(ctx, part.name);
      part.path = "/dev/" + part.name;
      if (std::string uuid = store_.UUID(ctx, part.path); !uuid.empty()) part.uuid = std::move(uuid);
    }
    if (!part.mount_point.empty() && part.filesystem != "swap") {
      UsageText usage = store_.PartitionUsage(ctx, part.name);
      uint64_t used_kib = UnsignedOrZero(usage.used);
      part.used = net::ByteCountBinary(used_kib * 1024);
      part.usage = static_cast<uint32_t>(UnsignedOrZero(usage.percent));
      size_sum += UnsignedOrZero(part.size_int);
      used_sum += used_kib * 1024;
      if (size_sum > 0) disk.usage = static_cast<uint32_t>(used_sum * 100 / size_sum);
      disk.total = net::ByteCountBinary(size_sum);
      disk.used = net::ByteCountBinary(used_sum);
      store_.MarkMountedPartition(ctx, disk, part, root_paths, docker_device);
    }
    // The system's read-only image is counted and marks its disk, but is no
    // partition the user may touch.
    if (part.mount_point != "/rom") kept.push_back(std::move(part));
  }
  disk.childrens = std::move(kept);
  return disk;
}

SystemPartedStore::SystemPartedStore(ports::CommandRunner& runner, SystemPartedStoreOptions options)
    : runner_(runner), options_(std::move(options)) {}

std::string SystemPartedStore::DockerDevicePath(const Context& ctx) { return get_docker_part(ctx, runner_); }

void SystemPartedStore::MarkMountedPartition(const Context& ctx, NasDiskInfo& disk, PartitionInfo& part,
                                             const std::vector<std::string>& root_paths,
                                             const std::string& docker_device) {
  fill_part_status(ctx, runner_, disk, part, root_paths, docker_device);
}

std::string SystemPartedStore::MountPoint(const Context& ctx, std::string_view partition) {
  // Output counts also when mount fails.
  auto r = runner_.Batch(ctx, {"mount"});
  if (std::string mp = ParseMountPoint(r.out, partition); !mp.empty()) return mp;
  return is_raid_member(ctx, runner_, partition, options_);
}

std::string SystemPartedStore::Parted(const Context& ctx, std::string_view disk) {
  // parted exits 1 on a blank disk yet prints the disk line: keep what it printed.
  return runner_.Batch(ctx, {"parted -s -m /dev/" + exec::ShellQuote(disk) + " unit s print free"}).out;
}

UsageText SystemPartedStore::PartitionUsage(const Context& ctx, std::string_view partition) {
  PartitionUsageText u = get_partition_usage(ctx, runner_, partition);
  return {std::move(u.used), std::move(u.percent)};
}

std::vector<std::string> SystemPartedStore::RootPaths(const Context& ctx) { return get_boot_parts(ctx, runner_); }

std::string SystemPartedStore::UUID(const Context& ctx, std::string_view partition_path) {
  std::string cmd = "block info " + exec::ShellQuote(partition_path) + " | grep -m1 " +
                    exec::ShellQuote("^" + pkg::GrepBasicLiteral(partition_path) + ":") +
                    " | sed -nE 's/^.* UUID=\"([^\"]+)\".*$/\\1/p'";
  auto r = runner_.Batch(ctx, {cmd});
  return std::string(TrimSpace(r.out));
}

void fill_part_status(const Context& ctx, ports::CommandRunner& runner, NasDiskInfo& disk, PartitionInfo& part,
                      const std::vector<std::string>& root_paths, const std::string& docker_device) {
  std::string probe = part.mount_point + "/.readonly_test";
  if (runner.Batch(ctx, {"touch " + exec::ShellQuote(probe)}).status) {
    (void)runner.Batch(ctx, {"rm -f " + exec::ShellQuote(probe)});
    part.is_read_only = false;
  } else {
    part.is_read_only = true;
  }
  if (std::find(root_paths.begin(), root_paths.end(), part.path) != root_paths.end()) {
    part.is_system_root = true;
    disk.is_system_root = true;
  }
  if (part.path == docker_device) {
    part.is_docker_root = true;
    disk.is_docker_root = true;
  } else if (part.mount_point == "/rom" && docker_device == "/dev/loop0") {
    // Docker data on the overlay that lives on the system disk.
    disk.is_docker_root = true;
  }
}

std::vector<std::string> get_boot_parts(const Context& ctx, ports::CommandRunner& runner) {
  std::vector<std::string> out;
  for (const char* dir : {"/overlay", "/rom", "/boot", "/"}) {
    auto r = runner.Batch(ctx, {std::string("findmnt -T ") + dir + "  -o SOURCE|sed -n 2p"});
    if (r.status) out.push_back(WithoutLineFeeds(std::move(r.out)));
  }
  return out;
}

std::string get_docker_part(const Context& ctx, ports::CommandRunner& runner) {
  auto root = runner.Batch(ctx, {"uci get dockerd.globals.data_root"});
  if (!root.status || root.out.empty()) return std::string(kNotFound);
  auto src = FindMountSource(ctx, runner, WithoutLineFeeds(std::move(root.out)));
  if (!src.status || src.out.empty()) return std::string(kNotFound);
  std::string source = WithoutLineFeeds(std::move(src.out));
  constexpr std::string_view kOverlay = "overlayfs:";
  if (source.starts_with(kOverlay)) {
    auto below = FindMountSource(ctx, runner, std::string_view(source).substr(kOverlay.size()));
    if (below.status && !below.out.empty()) return WithoutLineFeeds(std::move(below.out));
  }
  return source;
}

std::string is_raid_member(const Context& ctx, ports::CommandRunner& runner, std::string_view name,
                           const SystemPartedStoreOptions& options) {
  const std::string& path = options.mdstat_path;
  bool accessible = options.can_access ? options.can_access(path) : pkg::canAccessPath(path);
  if (!accessible) return {};
  // Raw lines: the member parser needs the "[n]" indexes to tell sdb1[1] from sdb11.
  auto r = runner.Batch(ctx, {"grep md " + exec::ShellQuote(path)});
  return ParseRaidMember(r.out, name);
}

PartitionUsageText get_partition_usage(const Context& ctx, ports::CommandRunner& runner, std::string_view name) {
  auto r = runner.Batch(ctx, {"df /dev/" + exec::ShellQuote(name) + " | grep -m1 '^/dev/'"});
  return ParsePartitionUsage(r.out);
}

SystemPartedStoreOptions DefaultPartedStoreOptions() {
  return {.mdstat_path = net::Setting(kMdstatSetting, kMdstatDefault)};
}

Result<NasDiskInfo> get_parted_info(std::string_view name, bool include_free) {
  auto runner = ports::NewSystemCommandRunner();
  SystemPartedStore store(*runner, DefaultPartedStoreOptions());
  return PartedInfoService(store).Read(Context::Background(), name, include_free);
}

}  // namespace tl::storage
