/*
 * Runs the disk set-up flows over three injected stores: a snapshot reader for the current layout,
 * a command store that unmounts, erases, partitions, formats, mounts and edits the mount table,
 * and a mount-point generator. A flow reads a snapshot, changes the device, may pause, then reads
 * again to find the device as it now is. It mounts that device at a /mnt directory, adds a
 * mount-table entry and commits the table last. Replies are built from snapshots, so they carry
 * only the fields a snapshot holds. Every mount directory passes IsMountPointUnderMnt before use.
 */
#include "storage/disk_setup.h"

#include <thread>

#include "core/text.h"

namespace tl::storage {
namespace {

// Durations handed to Pause after a table or file-system change and before the next read. Pause
// does nothing when no function was injected.
constexpr std::chrono::milliseconds kFormatPause{3000};
constexpr std::chrono::milliseconds kInitPause{3};
constexpr std::chrono::milliseconds kInitRestPause{2};

// Only snapshot fields are copied, so usage, sizes and flags stay at their defaults and the JSON
// writer leaves them out.
PartitionInfo ReplyPartition(const PartitionSnapshot& p) {
  PartitionInfo out;
  out.filesystem = p.filesystem;
  out.mount_point = p.mount_point;
  out.name = p.name;
  out.path = p.path;
  out.sec_start = p.sec_start;
  out.sec_end = p.sec_end;
  out.uuid = p.uuid;
  return out;
}

// Partitions keep snapshot order, so the reply's last child is the snapshot's last partition.
NasDiskInfo ReplyDisk(const DiskSnapshot& d) {
  NasDiskInfo out;
  out.name = d.name;
  out.part_label_type = d.part_label_type;
  out.path = d.path;
  for (const PartitionSnapshot& p : d.partitions) out.childrens.push_back(ReplyPartition(p));
  return out;
}

// Both uuid and path must match, and the first hit in disk order wins. The pointer points into
// `disks` and is valid only while that vector lives.
const PartitionSnapshot* FindPartition(const std::vector<DiskSnapshot>& disks, std::string_view uuid,
                                       std::string_view path) {
  for (const DiskSnapshot& d : disks) {
    for (const PartitionSnapshot& p : d.partitions) {
      if (p.uuid == uuid && p.path == path) return &p;
    }
  }
  return nullptr;
}

}  // namespace

// Keeps only the fields the flows use, preserving disk and partition order.
std::vector<DiskSnapshot> BuildDiskSnapshots(const std::vector<NasDiskInfo>& disks) {
  std::vector<DiskSnapshot> out;
  out.reserve(disks.size());
  for (const NasDiskInfo& d : disks) {
    DiskSnapshot s{.name = d.name, .part_label_type = d.part_label_type, .path = d.path, .partitions = {}};
    for (const PartitionInfo& p : d.childrens) {
      s.partitions.push_back({.filesystem = p.filesystem,
                              .mount_point = p.mount_point,
                              .name = p.name,
                              .path = p.path,
                              .sec_end = p.sec_end,
                              .sec_start = p.sec_start,
                              .uuid = p.uuid});
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Both "" and "-" count as not mounted.
bool IsMounted(std::string_view mount_point) { return !mount_point.empty() && mount_point != "-"; }

// Examples: "/mnt/" fails the length check and "/mntx" fails the prefix. "/mnt/data/x" passes,
// while "/mnt//x" and "/mnt/a/" fail on an empty element. The first loop checks the whole string,
// including "/mnt/".
bool IsMountPointUnderMnt(std::string_view mp) {
  constexpr std::string_view kBase = "/mnt/";
  if (!mp.starts_with(kBase) || mp.size() == kBase.size()) return false;
  for (size_t i = 0; i < mp.size();) {
    // A length of 0 marks a byte sequence that is not valid UTF-8, which is refused like a control
    // character.
    Utf8Rune r = DecodeUtf8(mp, i);
    if (r.len == 0) return false;
    if (IsControlRune(r.cp)) return false;
    i += r.len;
  }
  std::string_view rest = mp.substr(kBase.size());
  while (true) {
    size_t slash = rest.find('/');
    std::string_view elem = rest.substr(0, slash);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

void SleepPause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// "/dev/sdb1" gives "sdb1"; a path without a slash is used whole.
Result<std::string> DiskSetupService::GenerateMountPoint(const Context&, std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view elem = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The element is the script's argument: a control character never reaches
  // a command word, and no directory below /mnt could be named after it.
  if (HasControlByte(elem)) return Fail(std::string(kMountPointGenFailed));
  std::string name = generator_.Generate(elem);
  // The script names one directory right below /mnt.
  if (name.empty() || name.find('/') != std::string::npos || !IsMountPointUnderMnt("/mnt/" + name)) {
    return Fail(std::string(kMountPointGenFailed));
  }
  // A name of "." or ".." passes the slash test but IsMountPointUnderMnt refuses "/mnt/..". Only a
  // single plain element reaches this line.
  return "/mnt/" + name;
}

Result<PartitionInfo> DiskSetupService::MountPartition(const Context& ctx, std::string_view uuid,
                                                       std::string_view path, std::string_view mount_point) {
  // The directory is checked before any read or command, so a bad value changes nothing.
  if (!IsMountPointUnderMnt(mount_point)) return Fail(std::string(kBadMountPoint));
  auto all = snapshots_.ReadAll(ctx);
  if (!all) return Fail(all.error());
  const PartitionSnapshot* part = FindPartition(*all, uuid, path);
  if (!part) return Fail("partition not found");
  if (IsMounted(part->mount_point)) {
    if (Status s = commands_.Unmount(part->mount_point); !s) return Fail(s.error());
  }
  // A second read confirms the partition still exists and the unmount took effect. A partition
  // still mounted fails here rather than being mounted twice.
  auto again = snapshots_.ReadAll(ctx);
  if (!again) return Fail(again.error());
  part = FindPartition(*again, uuid, path);
  if (!part || IsMounted(part->mount_point)) return Fail("partition format error ");
  if (Status s = commands_.Mount(path, mount_point); !s) return Fail(s.error());
  if (auto t = commands_.AddFstab(uuid, mount_point, false); !t) return Fail(t.error());
  if (Status s = commands_.CommitFstabAndBlockMount(); !s) return Fail(s.error());
  // The reply comes from the pre-mount snapshot, so the mount point is set from the request.
  PartitionInfo out = ReplyPartition(*part);
  out.mount_point = std::string(mount_point);
  return out;
}

// device_path may name a partition or a whole disk (a disk's own path). The first matching
// partition across all disks is taken.
Result<PartitionInfo> DiskSetupService::FormatByDevicePath(const Context& ctx, std::string_view device_path) {
  auto all = snapshots_.ReadAll(ctx);
  if (!all) return Fail(all.error());
  bool whole = false;
  const PartitionSnapshot* part = nullptr;
  for (const DiskSnapshot& d : *all) {
    whole = whole || d.path == device_path;
    for (const PartitionSnapshot& p : d.partitions) {
      if (!part && p.path == device_path) part = &p;
    }
  }
  if (part && IsMounted(part->mount_point)) {
    if (Status s = commands_.Unmount(part->mount_point); !s) return Fail(s.error());
  }
  // Checked after the unmount: a path that is neither a partition nor a disk fails before anything
  // is formatted.
  if (!part && !whole) return Fail("partition not found: " + std::string(device_path));
  if (Status s = commands_.Ext4Partition(device_path); !s) return Fail(s.error());
  Pause(kFormatPause);
  auto again = snapshots_.ReadAll(ctx);
  if (!again) return Fail(again.error());
  const PartitionSnapshot* fresh = nullptr;
  // Only an unmounted partition with the same path is accepted. A formatted whole disk is found
  // only if the reread lists its file system as a partition of that disk.
  for (const DiskSnapshot& d : *again) {
    for (const PartitionSnapshot& p : d.partitions) {
      if (!fresh && p.path == device_path && !IsMounted(p.mount_point)) fresh = &p;
    }
  }
  if (!fresh) return Fail("partition format error");
  auto mp = GenerateMountPoint(ctx, fresh->path);
  if (!mp) return Fail(mp.error());
  if (Status s = commands_.Mount(fresh->path, *mp); !s) return Fail(s.error());
  // The entry uses the uuid from the reread taken after formatting, not one from before.
  if (auto t = commands_.AddFstab(fresh->uuid, *mp, false); !t) return Fail(t.error());
  if (Status s = commands_.CommitFstabAndBlockMount(); !s) return Fail(s.error());
  PartitionInfo out = ReplyPartition(*fresh);
  out.mount_point = *mp;
  return out;
}

Result<NasDiskInfo> DiskSetupService::InitDisk(const Context& ctx, std::string_view name, std::string_view path) {
  if (name.empty() || path.empty()) return Fail("param missing");
  // A read error, no disk, or a disk under another name all become "disk not found". The snapshot
  // is moved out of the result.
  auto read = [&]() -> Result<DiskSnapshot> {
    auto d = snapshots_.ReadDisk(ctx, name);
    if (!d || !*d || (*d)->name != name) return Fail("disk not found");
    return std::move(**d);
  };
  auto disk = read();
  if (!disk) return Fail(disk.error());
  // Every mounted partition is unmounted before the erase; the first failure stops the flow with
  // the disk untouched.
  for (const PartitionSnapshot& p : disk->partitions) {
    if (!IsMounted(p.mount_point)) continue;
    if (Status s = commands_.Unmount(p.mount_point); !s) return Fail(s.error());
  }
  if (Status s = commands_.Erase(path); !s) return Fail(s.error());
  if (name.starts_with("md")) {
    // An array becomes one file system, without a partition.
    if (Status s = commands_.Ext4Partition(path); !s) return Fail(s.error());
  } else {
    if (Status s = commands_.MakePart(path); !s) return Fail(s.error());
    Pause(kInitPause);
    // A second read after MakePart supplies the new partitions' paths for formatting.
    auto parted = read();
    if (!parted) return Fail(parted.error());
    for (const PartitionSnapshot& p : parted->partitions) {
      (void)commands_.UnMount(p.path);
      if (Status s = commands_.Ext4Partition(p.path); !s) return Fail(s.error());
    }
  }
  Pause(kInitPause);
  // A third read gets the formatted partitions with their uuids for the mount-table entries.
  auto done = read();
  if (!done) return Fail(done.error());
  NasDiskInfo reply = ReplyDisk(*done);
  // Partitions already mounted are left alone. Each other one gets a generated directory, a mount
  // and an entry, and the first failure ends the flow before the commit.
  for (PartitionInfo& p : reply.childrens) {
    if (IsMounted(p.mount_point)) continue;
    auto mp = GenerateMountPoint(ctx, p.path);
    if (!mp) return Fail(mp.error());
    if (Status s = commands_.Mount(p.path, *mp); !s) return Fail(s.error());
    if (auto t = commands_.AddFstab(p.uuid, *mp, false); !t) return Fail(t.error());
    p.mount_point = *mp;
  }
  // Zero sectors make the JSON writer leave secStart and secEnd out of the reply.
  for (PartitionInfo& p : reply.childrens) p.sec_start = p.sec_end = 0;
  // One commit covers all entries added in the loop above.
  if (Status s = commands_.CommitFstabAndBlockMount(); !s) return Fail(s.error());
  return reply;
}

Result<NasDiskInfo> DiskSetupService::InitDiskRest(const Context& ctx, std::string_view name,
                                                   std::string_view path) {
  if (name.empty() || path.empty()) return Fail("init rest disk, param missing");
  // The free areas are read as well, so the end of the disk shows up as a "Free Space" entry.
  auto with_free = snapshots_.ReadDiskIncludeFree(ctx, name);
  if (!with_free || !*with_free || (*with_free)->name != name) return Fail("disk not found");
  const DiskSnapshot& disk = **with_free;
  if (disk.partitions.empty()) return Fail("partition table is corrupted");
  // The free area must be the disk's last entry: space between partitions is never used.
  const PartitionSnapshot& last = disk.partitions.back();
  if (last.filesystem != "Free Space") return Fail(std::string(kNoFreeSpaceAtEnd));
  // First and last whole MiB (2048 sectors) of the free area, 512 sectors
  // kept free at its end.
  uint64_t first = (last.sec_start + 2047) / 2048 * 2048;
  // With sec_end below 512, end is 0 instead of wrapping around. Free area 34..4095 gives first
  // 2048 and end (4095-512)/2048*2048 = 2048, so it is refused. Area 2048..1050623 gives first
  // 2048 and end 1048576.
  uint64_t end = last.sec_end < 512 ? 0 : (last.sec_end - 512) / 2048 * 2048;
  // A free area narrower than that (parted leaves a few sectors after a
  // full-size partition) would give an empty or one-sector partition.
  if (end <= first) return Fail(std::string(kNoFreeSpaceAtEnd));
  // On GPT the table is repaired first and the partition is named "UserData"; other labels use
  // "primary".
  std::string part_name = "primary";
  if (disk.part_label_type == "GPT") {
    if (Status s = commands_.FixGPTTable(disk.path); !s) return Fail(s.error());
    part_name = "UserData";
  }
  if (Status s = commands_.MakePartRange(disk.path, part_name, first, end); !s) return Fail(s.error());
  Pause(kInitRestPause);
  // This read omits free areas, and the new partition is expected to be the last one.
  auto made = snapshots_.ReadDisk(ctx, name);
  if (!made || !*made || (*made)->partitions.empty()) return Fail("disk not found");
  DiskSnapshot current = std::move(**made);
  bool keep_existing = true;
  // Only a partition without a file system is formatted. It then gets a fresh entry (keep_existing
  // false), while one that already has a file system may keep an earlier entry's target.
  if (current.partitions.back().filesystem == "No FileSystem") {
    if (Status s = commands_.Ext4Partition(current.partitions.back().path); !s) return Fail(s.error());
    Pause(kInitRestPause);
    auto formatted = snapshots_.ReadDisk(ctx, name);
    if (!formatted || !*formatted || (*formatted)->partitions.empty() ||
        (*formatted)->partitions.back().path.empty()) {
      return Fail("ex4格式化后未能获取到磁盘信息");
    }
    current = std::move(**formatted);
    keep_existing = false;
  }
  NasDiskInfo reply = ReplyDisk(current);
  // Non-empty is guaranteed by the checks on both rereads.
  PartitionInfo& p = reply.childrens.back();
  if (!p.path.empty()) {
    auto mp = GenerateMountPoint(ctx, p.path);
    if (!mp) return Fail(mp.error());
    (void)commands_.UnMount(p.path);
    // The returned target is the directory the entry uses, possibly an earlier entry's when
    // keep_existing is true.
    auto target = commands_.AddFstab(p.uuid, *mp, keep_existing);
    if (!target) return Fail(target.error());
    // A target kept from an earlier entry must lie below /mnt as well.
    if (!IsMountPointUnderMnt(*target)) return Fail(std::string(kBadMountPoint));
    // On a failed mount the table is still committed, without the block-mount step, and that
    // commit's result is ignored.
    if (Status s = commands_.Mount(p.path, *target); !s) {
      (void)commands_.CommitFstab();
      return Fail(s.error());
    }
    p.mount_point = *target;
    if (Status s = commands_.CommitFstabAndBlockMount(); !s) return Fail(s.error());
  }
  return reply;
}

}  // namespace tl::storage
