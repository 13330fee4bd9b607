/*
 * Reads one disk through a PartedStore: parted's output gives the partitions, then each partition
 * is asked for its mount point, UUID and usage, and mounted ones get the write probe and root
 * marks. SystemPartedStore answers with shell commands through a CommandRunner. Read puts a
 * request memo on the context so the findmnt listing, the mount output and the RAID status lines
 * are each read once for the whole disk. MountTable holds the findmnt listing and answers which
 * device backs a path; get_boot_parts and get_docker_part use it to name the system and Docker
 * devices that fill_part_status compares with.
 */
#include "storage/parted_info.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/request_memo.h"
#include "core/text.h"
#include "exec/shell.h"
#include "json/record.h"
#include "net/format.h"
#include "net/settings.h"
#include "pkg/path_pattern.h"
#include "storage/disk_parsers.h"

namespace tl::storage {
namespace {

// A value no "/dev/<name>" partition path can equal, so no partition gets the Docker mark when
// there is no data root.
constexpr std::string_view kNotFound = "NOTFOUND";

std::string WithoutLineFeeds(std::string s) {
  // Every line feed goes, not only the trailing one uci prints, so the value can be looked up as a
  // path.
  std::erase(s, '\n');
  return s;
}

std::optional<std::string> CanonicalPath(std::string_view path) {
  std::error_code ec;
  // canonical resolves links and fails on a missing path; that failure makes SourceOf answer "".
  std::filesystem::path real = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec) return std::nullopt;
  return real.string();
}

// "/a/b" -> "/a", "/a" -> "/", "/" -> "" (no parent left).
std::string ParentDir(const std::string& path) {
  if (path == "/") return "";
  size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

MountTable::MountTable(std::vector<MountEntry> entries, RealPathFn real_path)
    : entries_(std::move(entries)), real_path_(real_path ? std::move(real_path) : RealPathFn(CanonicalPath)) {}

MountTable MountTable::Read(const Context& ctx, ports::CommandRunner& runner, RealPathFn real_path) {
  // The table is keyed "findmnt" in the request memo, so the system roots and the Docker lookup of
  // one request share one listing.
  return ReadOncePerRequest<MountTable>(ctx, "findmnt", [&] { return ReadAfresh(ctx, runner, std::move(real_path)); });
}

MountTable MountTable::ReadAfresh(const Context& ctx, ports::CommandRunner& runner, RealPathFn real_path) {
  std::vector<MountEntry> entries;
  // A list (not a tree) in the kernel's order; "-v" keeps the source bare,
  // the file system root comes in its own column.
  ports::CommandResult r = runner.Run(ctx, {"findmnt", "-J", "-l", "-v", "-o", "TARGET,SOURCE,FSROOT"});
  // A failed run parses the empty text, leaving no entries; entries that are not objects are
  // skipped, and missing or non-string fields become "".
  Result<json::Value> doc = json::Parse(r.status ? r.out : "");
  if (doc && doc->is_object() && doc->contains("filesystems") && (*doc)["filesystems"].is_array()) {
    auto text = [](const json::Value& fs, const char* key) {
      auto it = fs.find(key);
      return it != fs.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    for (const json::Value& fs : (*doc)["filesystems"]) {
      if (!fs.is_object()) continue;
      entries.push_back({.target = text(fs, "target"), .source = text(fs, "source"), .fsroot = text(fs, "fsroot")});
    }
  }
  return MountTable(std::move(entries), std::move(real_path));
}

// Example: "/mnt/sda1/docker" with an entry target "/mnt/sda1", source "/dev/sda1", fsroot
// "/@data" finds no target at the full path, matches at "/mnt/sda1", and gives "/dev/sda1[/@data]"
// with with_fsroot, "/dev/sda1" without.
std::string MountTable::SourceOf(std::string_view path, bool with_fsroot) const {
  std::optional<std::string> real = real_path_(path);
  if (!real) return "";
  // The nearest directory up from the path that is a mount target; the
  // first mount listed there (the one below any stacked over it), as
  // findmnt prints them in that order and the caller keeps the first line.
  for (std::string dir = *real; !dir.empty(); dir = ParentDir(dir)) {
    for (const MountEntry& m : entries_) {
      if (m.target != dir) continue;
      if (with_fsroot && !m.fsroot.empty() && m.fsroot != "/") return m.source + "[" + m.fsroot + "]";
      return m.source;
    }
  }
  return "";
}

Result<NasDiskInfo> PartedInfoService::Read(const Context& caller, std::string_view name, bool include_free) {
  // A name that fails IsDiskName runs no command at all.
  if (!IsDiskName(name)) {
    NasDiskInfo bare;
    bare.name = std::string(name);
    return bare;
  }
  // One read of each table (mounts, RAID status) for the whole disk.
  const Context ctx = WithRequestMemo(caller);
  std::vector<std::string> root_paths = store_.RootPaths(ctx);
  std::string docker_device = store_.DockerDevicePath(ctx);
  std::string text = store_.Parted(ctx, name);
  NasDiskInfo disk = BuildDiskInfoFromParted(name, include_free, text);

  uint64_t size_sum = 0;
  uint64_t used_sum = 0;
  std::vector<PartitionInfo> kept;
  kept.reserve(disk.childrens.size());
  // Each mount point, UUID and usage is read separately per partition; only the memoised tables
  // are shared.
  for (PartitionInfo& part : disk.childrens) {
    if (!part.name.empty()) {
      part.mount_point = store_.MountPoint(ctx, part.name);
      part.path = "/dev/" + part.name;
      // An empty UUID keeps whatever the parted record held.
      if (std::string uuid = store_.UUID(ctx, part.path); !uuid.empty()) part.uuid = std::move(uuid);
    }
    // Disk totals count only mounted non-swap partitions and are recomputed after each one.
    // Example: a 1,000,000,000-byte partition with df reporting 250000 KiB used adds 256,000,000
    // bytes, giving disk usage 25.
    if (!part.mount_point.empty() && part.filesystem != "swap") {
      UsageText usage = store_.PartitionUsage(ctx, part.name);
      uint64_t used_kib = UnsignedOrZero(usage.used);
      // df reports KiB, so the value is scaled to bytes before formatting.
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

std::string SystemPartedStore::DockerDevicePath(const Context& ctx) {
  return get_docker_part(ctx, runner_, options_.real_path);
}

void SystemPartedStore::MarkMountedPartition(const Context& ctx, NasDiskInfo& disk, PartitionInfo& part,
                                             const std::vector<std::string>& root_paths,
                                             const std::string& docker_device) {
  fill_part_status(ctx, runner_, disk, part, root_paths, docker_device);
}

// mount's output is kept under the key "mount" for the request; a partition not in it falls back
// to the RAID check, whose text then stands as the mount point.
std::string SystemPartedStore::MountPoint(const Context& ctx, std::string_view partition) {
  // Output counts also when mount fails; every partition of the disk asks it.
  std::string table = ReadOncePerRequest<std::string>(ctx, "mount", [&] { return runner_.Batch(ctx, {"mount"}).out; });
  if (std::string mp = ParseMountPoint(table, partition); !mp.empty()) return mp;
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

std::vector<std::string> SystemPartedStore::RootPaths(const Context& ctx) {
  return get_boot_parts(ctx, runner_, options_.real_path);
}

std::string SystemPartedStore::UUID(const Context& ctx, std::string_view partition_path) {
  // block info lists every device; grep keeps the first line that starts with this path, matched
  // as a literal, followed by a colon, and sed takes the quoted UUID value; no match gives "".
  std::string cmd = "block info " + exec::ShellQuote(partition_path) + " | grep -m1 " +
                    exec::ShellQuote("^" + pkg::GrepBasicLiteral(partition_path) + ":") +
                    " | sed -nE 's/^.* UUID=\"([^\"]+)\".*$/\\1/p'";
  auto r = runner_.Batch(ctx, {cmd});
  return std::string(TrimSpace(r.out));
}

void fill_part_status(const Context& ctx, ports::CommandRunner& runner, NasDiskInfo& disk, PartitionInfo& part,
                      const std::vector<std::string>& root_paths, const std::string& docker_device) {
  std::string probe = part.mount_point + "/.readonly_test";
  // A write that succeeds means writable and the probe file is removed, its result ignored; any
  // failure of touch, including a missing mount directory, marks the partition read-only.
  if (runner.Batch(ctx, {"touch " + exec::ShellQuote(probe)}).status) {
    (void)runner.Batch(ctx, {"rm -f " + exec::ShellQuote(probe)});
    part.is_read_only = false;
  } else {
    part.is_read_only = true;
  }
  // Root entries carrying a "[fsroot]" suffix never equal a bare partition path and so mark
  // nothing.
  if (std::find(root_paths.begin(), root_paths.end(), part.path) != root_paths.end()) {
    part.is_system_root = true;
    disk.is_system_root = true;
  }
  // Docker data on the overlay resolves to "/dev/loop0", which no parted partition path equals, so
  // the "/rom" partition carries that mark onto its disk instead.
  if (part.path == docker_device) {
    part.is_docker_root = true;
    disk.is_docker_root = true;
  } else if (part.mount_point == "/rom" && docker_device == "/dev/loop0") {
    // Docker data on the overlay that lives on the system disk.
    disk.is_docker_root = true;
  }
}

std::vector<std::string> get_boot_parts(const Context& ctx, ports::CommandRunner& runner, const RealPathFn& real_path) {
  const MountTable mounts = MountTable::Read(ctx, runner, real_path);
  std::vector<std::string> out;
  // with_fsroot is on here, so a system directory mounted from a subdirectory of a file system
  // yields the suffixed form.
  for (const char* dir : {"/overlay", "/rom", "/boot", "/"}) out.push_back(mounts.SourceOf(dir, true));
  return out;
}

std::string get_docker_part(const Context& ctx, ports::CommandRunner& runner, const RealPathFn& real_path) {
  auto root = runner.Batch(ctx, {"uci get dockerd.globals.data_root"});
  // A failed or empty uci read gives "NOTFOUND" without reading the mount table.
  if (!root.status || root.out.empty()) return std::string(kNotFound);
  const MountTable mounts = MountTable::Read(ctx, runner, real_path);
  std::string source = mounts.SourceOf(WithoutLineFeeds(std::move(root.out)), false);
  if (source.empty()) return std::string(kNotFound);
  constexpr std::string_view kOverlay = "overlayfs:";
  // An overlay source such as "overlayfs:/overlay" names a directory, not a device, so the device
  // mounted at that directory is looked up; if that lookup gives nothing, the overlay text itself
  // is returned.
  if (source.starts_with(kOverlay)) {
    std::string below = mounts.SourceOf(std::string_view(source).substr(kOverlay.size()), false);
    if (!below.empty()) return below;
  }
  return source;
}

std::string is_raid_member(const Context& ctx, ports::CommandRunner& runner, std::string_view name,
                           const SystemPartedStoreOptions& options) {
  const std::string& path = options.mdstat_path;
  // An unreadable status table means no partition is reported as a member.
  bool accessible = options.can_access ? options.can_access(path) : pkg::canAccessPath(path);
  if (!accessible) return {};
  // Raw lines: the member parser needs the "[n]" indexes to tell sdb1[1] from sdb11.
  // Every disk and partition of one request asks of the same table.
  const std::string cmd = "grep md " + exec::ShellQuote(path);
  // Keyed by the whole command, so two different mdstat paths in one request keep separate
  // entries.
  std::string lines = ReadOncePerRequest<std::string>(ctx, cmd, [&] { return runner.Batch(ctx, {cmd}).out; });
  return ParseRaidMember(lines, name);
}

PartitionUsageText get_partition_usage(const Context& ctx, ports::CommandRunner& runner, std::string_view name) {
  // Only the first line starting with "/dev/" is kept, which drops df's header.
  auto r = runner.Batch(ctx, {"df /dev/" + exec::ShellQuote(name) + " | grep -m1 '^/dev/'"});
  return ParsePartitionUsage(r.out);
}

SystemPartedStoreOptions DefaultPartedStoreOptions() {
  // Only the mdstat path is set; the access test and path resolver stay empty and take their
  // defaults.
  return {.mdstat_path = net::Setting(kMdstatSetting, kMdstatDefault)};
}

Result<NasDiskInfo> get_parted_info(std::string_view name, bool include_free) {
  // A new runner and store are built on each call; no memo is shared between two calls.
  auto runner = ports::NewSystemCommandRunner();
  SystemPartedStore store(*runner, DefaultPartedStoreOptions());
  return PartedInfoService(store).Read(Context::Background(), name, include_free);
}

}  // namespace tl::storage
