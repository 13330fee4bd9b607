/*
 * Carries out RAID changes with shell commands. mdadm and parted run through runner_, disk facts
 * come from reader_, and erase and unmount go to disks_. MdadmConfigService rebuilds the mdadm UCI
 * array sections, and RaidWriteFlow calls its Generate after a create or delete so the package
 * lists the current arrays. The six change entry points of RaidChanges each hold lock_ and run
 * their step on the flow or config service that WithFlow supplies; Detail takes no lock and builds
 * its own ports. The flows' commands mostly run under Context::Background rather than the
 * request's context.
 */
#include "modules/raid/writeflow.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "core/text.h"
#include "exec/shell.h"
#include "pkg/path_pattern.h"

namespace tl::raid {
namespace {

std::string Q(std::string_view v) { return exec::ShellQuote(v); }

// A partition counts as mounted only when its mount point is neither empty nor "-", so "-" entries
// are never unmounted.
bool Mounted(const storage::PartitionInfo& p) { return !p.mount_point.empty() && p.mount_point != "-"; }

// True when the disk itself or any of its partitions is the system or docker root; Create refuses
// such a disk.
bool HoldsSystem(const storage::NasDiskInfo& d) {
  if (d.is_system_root || d.is_docker_root) return true;
  return std::ranges::any_of(d.childrens, [](const auto& p) { return p.is_system_root || p.is_docker_root; });
}

// "Active Devices" of mdadm's report as an unsigned 8-bit count: 0 when
// missing or not a number, 255 when larger.
uint8_t ActiveDevices(const std::map<std::string, std::string>& detail) {
  auto it = detail.find("Active Devices");
  if (it == detail.end()) return 0;
  std::string_view text = TrimSpace(it->second);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return 0;
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars reports overflow past unsigned long long, as for a twenty-five digit count; both
  // that case and any value above 255 give 255.
  if (ec == std::errc::result_out_of_range || n > 255) return 255;
  return static_cast<uint8_t>(n);
}

// The error's text as the runner gave it, or "" for success.
std::string ErrText(const ports::CommandResult& r) { return r.status ? "" : r.status.error().text(); }

}  // namespace

// Maps a level name to mdadm's -l value and the fewest members it needs: "raid5" gives "5" with
// three, and an unknown name gives nullopt.
std::optional<RaidLevel> MapRaidLevel(std::string_view level) {
  if (level == "raid0") return RaidLevel{"0", 2};
  if (level == "raid1") return RaidLevel{"1", 2};
  if (level == "raid5") return RaidLevel{"5", 3};
  if (level == "raid6") return RaidLevel{"6", 3};
  if (level == "raid10") return RaidLevel{"10", 4};
  if (level == "linear") return RaidLevel{"linear", 2};
  return std::nullopt;
}

// A disk whose name ends in a digit takes a "p" before the partition number: "/dev/sdb" gives
// "/dev/sdb1", and "/dev/nvme0n1" gives "/dev/nvme0n1p1".
std::string MemberPartition(std::string_view disk_path) {
  bool digit = !disk_path.empty() && disk_path.back() >= '0' && disk_path.back() <= '9';
  return std::string(disk_path) + (digit ? "p1" : "1");
}

// Returns the first word after "/dev/", so "/dev/sdb" gives "sdb"; a path without "/dev/" gives an
// empty name.
std::string deviceNameFromPath(std::string_view path) {
  auto m = pkg::matchStringOnce(path, "/dev/(\\w+)");
  return m.size() > 1 ? m[1] : "";
}

// Tries /dev/md<start> upward, reading a negative start as 0, and returns the first number whose
// node does not exist, or -1 when every number below kMdLimit exists; with md0 and md1 present and
// start 0, it returns 2.
int findFreeMd(const std::function<bool(const std::string&)>& exists, int start) {
  for (int n = std::max(start, 0); n < kMdLimit; ++n) {
    if (!exists("/dev/md" + std::to_string(n))) return n;
  }
  return -1;
}

// Only a full /dev/md followed by digits matches: "/dev/md0" passes, while "/dev/md" and
// "/dev/md0p1" do not.
bool IsArrayPath(std::string_view path) { return !pkg::matchStringOnce(path, "^/dev/md[0-9]+$").empty(); }

// ---- mdadm package ----

Status MdadmConfigService::ClearArrays(const Context& ctx) {
  // The count is read once, before any delete; a read failure returns kLoadConfigFailed in place
  // of the reader's own error.
  auto count = reader_.MdadmArraySections();
  if (!count) return Fail(std::string(kLoadConfigFailed));
  // Each delete shifts the rest down: the first one is deleted every time.
  for (size_t i = 0; i < *count; ++i) {
    // Each delete runs as its own batch, so a failure stops with the earlier sections already
    // gone.
    if (!runner_.Batch(ctx, {"uci del mdadm.@array[0]"}).status) return Fail(std::string(kDeleteConfigFailed));
  }
  return Ok();
}

Status MdadmConfigService::AddArray(const Context& ctx, std::string_view device, std::string_view uuid) {
  // Both values come from command output: each stays one word.
  auto r = runner_.Batch(ctx, {"uci add mdadm array", "uci set mdadm.@array[-1].device=" + Q(device),
                               "uci set mdadm.@array[-1].uuid=" + Q(uuid)});
  // A failure of the batch maps to kAddConfigFailed, dropping the runner's own text.
  if (!r.status) return Fail(std::string(kAddConfigFailed));
  return Ok();
}

Status MdadmConfigService::Generate(const Context& ctx) {
  // The old sections go first, so the package ends up with only the arrays the scan reports.
  if (Status s = ClearArrays(ctx); !s) return s;
  auto scan = runner_.Batch(ctx, {"mdadm -Ds"});
  if (!scan.status) return Fail(std::string(kScanFailed));
  for (std::string_view line : SplitLines(TrimLineFeeds(scan.out))) {
    // A line such as "ARRAY /dev/md0 ... UUID=<id>" gives the device and the id; lines without
    // both are skipped.
    auto m = pkg::matchStringOnce(line, "^ARRAY ([^\\s]+).* UUID=([^\\s]+)");
    if (m.size() < 3) continue;
    if (Status s = AddArray(ctx, m[1], m[2]); !s) return s;
  }
  (void)runner_.Batch(ctx, {"uci commit mdadm"});
  (void)runner_.Batch(ctx, {"/etc/init.d/mdadm enable"});
  // The commit and enable results are ignored, so the call returns Ok once the sections are added.
  return Ok();
}

Status MdadmConfigService::AutoFix(const Context& ctx) {
  // The array UUIDs of every RAID member on the disks, once each, in
  // mdadm's form (four groups of eight hex digits joined by colons).
  const std::string discover =
      "block info | grep -w -F 'TYPE=\"linux_raid_member\"' | "
      "sed -n 's/.* UUID=\"\\([0-9A-Fa-f-]*\\)\".*/\\1/p' | sort -u | "
      "sed 's/\\([a-f0-9]\\{8\\}\\)-\\([a-f0-9]\\{4\\}\\)-\\([a-f0-9]\\{4\\}\\)-\\([a-f0-9]\\{4\\}\\)-"
      "\\([a-f0-9]\\{4\\}\\)\\([a-f0-9]\\{8\\}\\)/\\1:\\2\\3:\\4\\5:\\6/ig'";
  // A failed pipeline gives kDiscoverFailed; empty output means no RAID member was found, and the
  // call returns before the old sections are cleared.
  auto found = runner_.Batch(ctx, {discover});
  if (!found.status) return Fail(std::string(kDiscoverFailed));
  std::string_view uuids = TrimLineFeeds(found.out);
  if (uuids.empty()) return Fail(std::string(kNoRaidMembers));
  if (Status s = ClearArrays(ctx); !s) return s;
  int n = 0;
  for (std::string_view uuid : SplitLines(uuids)) {
    // Each id takes the next md number whose node does not exist, searching from just past the
    // last number used: with md0 present, two ids become md1 and md2.
    n = findFreeMd([this](const std::string& p) { return reader_.MdExists(p); }, n);
    // When no free number is left, the remaining ids get no section, yet the commit and restart
    // still run and Ok is returned.
    if (n < 0) break;
    if (Status s = AddArray(ctx, "/dev/md" + std::to_string(n), uuid); !s) return s;
    ++n;
  }
  (void)runner_.Batch(ctx, {"uci commit mdadm"});
  (void)runner_.Batch(ctx, {"/etc/init.d/mdadm restart"});
  return Ok();
}

// ---- the change flows ----

Status RaidWriteFlow::MakeRaidPart(std::string_view disk_path) {
  if (disk_path.empty()) return Fail("param missing");
  // Makes one partition from 16M to the end of the disk with the raid flag set; callers then name
  // it with MemberPartition.
  std::string cmd = "parted -a opt " + Q(disk_path) + " mkpart primary ext4 16M 100% set 1 raid on";
  // The failure text carries the whole command.
  if (!runner_.Batch(Context::Background(), {cmd}).status) return Fail("make partition failed " + cmd);
  return Ok();
}

Result<std::string> RaidWriteFlow::Create(const Context& ctx, std::string_view level,
                                          const std::vector<std::string>& device_paths) {
  auto mapped = MapRaidLevel(level);
  // The member count is checked before the level: "raid5" with two paths fails as too few. An
  // unknown level with one path also fails as too few, since two stands in for the missing
  // minimum.
  if (device_paths.size() < (mapped ? mapped->fewest : 2)) return Fail(std::string(kNotEnoughMembers));
  if (!mapped) return Fail(std::string(kUnsupportedLevel));

  // Every disk is checked before any is touched.
  auto listed = reader_.ListDisks(ctx);
  if (!listed) return Fail(listed.error());
  std::set<std::string> seen;
  std::vector<const storage::NasDiskInfo*> entries;
  // A path absent from the disk list, or given twice, fails as kInvalidDevicePath.
  for (const std::string& path : device_paths) {
    auto it = std::ranges::find_if(*listed, [&](const auto& d) { return d.path == path; });
    if (it == listed->end() || !seen.insert(path).second) return Fail(std::string(kInvalidDevicePath));
    entries.push_back(&*it);
  }
  if (std::ranges::any_of(entries, [](const auto* d) { return HoldsSystem(*d); })) {
    return Fail(std::string(kSystemDiskRefused));
  }
  std::vector<storage::NasDiskInfo> disks;
  // Each disk is read again by name and its system check repeated; these fresh records drive the
  // rest of the flow.
  for (const std::string& path : device_paths) {
    auto disk = reader_.ReadDisk(ctx, deviceNameFromPath(path));
    if (!disk) return Fail(disk.error());
    if (HoldsSystem(*disk)) return Fail(std::string(kSystemDiskRefused));
    disks.push_back(std::move(*disk));
  }
  for (const auto& d : disks) {
    for (const auto& p : d.childrens) {
      // A partition whose mount point starts with "Raid Member:" already belongs to an array, so
      // the flow stops before any unmount.
      if (p.mount_point.starts_with("Raid Member:")) return Fail(p.mount_point + " already found");
    }
  }
  // Unmounting all first: a failing unmount leaves every disk intact.
  for (const auto& d : disks) {
    for (const auto& p : d.childrens) {
      if (!Mounted(p)) continue;
      if (Status s = disks_.Unmount(p.mount_point); !s) return Fail(s.error());
    }
  }
  std::vector<std::string> members;
  for (const auto& d : disks) {
    // Disks are erased and partitioned one at a time, so a failure here leaves the earlier disks
    // already wiped.
    if (Status s = disks_.Erase(d.path); !s) return Fail(s.error());
    if (Status s = MakeRaidPart(d.path); !s) return Fail(s.error());
    members.push_back(MemberPartition(d.path));
  }
  Pause();
  // The search starts at md0 each time and takes the lowest free node.
  int n = findFreeMd([this](const std::string& p) { return reader_.MdExists(p); }, 0);
  if (n < 0) return Fail(std::string(kNoFreeMd));
  std::string md = "/dev/md" + std::to_string(n);
  // For raid1 over /dev/sdb and /dev/sdc with md0 free, this builds "mdadm -C /dev/md0 --run
  // --quiet --assume-clean --homehost=any -n 2 -l 1 /dev/sdb1 /dev/sdc1".
  std::string cmd = "mdadm -C " + md + " --run --quiet --assume-clean --homehost=any -n " +
                    std::to_string(members.size()) + " -l " + mapped->mdadm;
  for (const std::string& m : members) cmd += " " + m;
  // On failure the md node is removed, and the error carries the command.
  if (!runner_.Batch(Context::Background(), {cmd}).status) {
    (void)runner_.Batch(Context::Background(), {"rm -f " + md});
    return Fail(std::string(kCreateFailed) + cmd);
  }
  // The package is rebuilt from the scan so the new array is listed; a failure here is returned
  // even though the array exists.
  if (Status s = config_.Generate(Context::Background()); !s) return Fail(s.error());
  Pause();
  return md;
}

Result<storage::NasDiskInfo> RaidWriteFlow::ListedArray(const Context& ctx, std::string_view path) {
  // A malformed path, a failed listing and an unlisted path all give kInvalidRaidPath.
  if (!IsArrayPath(path)) return Fail(std::string(kInvalidRaidPath));
  auto arrays = reader_.ListArrays(ctx);
  if (!arrays) return Fail(std::string(kInvalidRaidPath));
  auto it = std::ranges::find_if(*arrays, [&](const auto& a) { return a.path == path; });
  if (it == arrays->end()) return Fail(std::string(kInvalidRaidPath));
  return *it;
}

Status RaidWriteFlow::Delete(const Context& ctx, std::string_view path, std::string_view mount_path) {
  auto array = ListedArray(ctx, path);
  if (!array) return Fail(array.error());
  // The overlay mount is refused, but only after the array has been found.
  if (mount_path == "/overlay") return Fail(std::string(kCannotUnmountOverlay));
  const Context& bg = Context::Background();
  // With an empty mount path nothing is unmounted, and the stop runs at once.
  if (!mount_path.empty()) {
    auto r = runner_.Batch(bg, {"umount " + Q(mount_path)});
    if (!r.status) return Fail(std::string(kUnmountFailed) + ErrText(r));
  }
  auto stop = runner_.Batch(bg, {"mdadm --stop " + Q(path)});
  if (!stop.status) return Fail(std::string(kDeleteFailed) + ErrText(stop));
  // Once stopped the array is gone and the tool has nothing to remove: its
  // status says nothing.
  (void)runner_.Batch(bg, {"mdadm --remove " + Q(path)});
  std::string zero = "mdadm --zero-superblock";
  // The members come from the listed array; with none, the command names no device.
  for (const std::string& m : array->members.value_or(std::vector<std::string>{})) zero += " " + Q(m);
  auto wiped = runner_.Batch(bg, {zero});
  if (!wiped.status) return Fail(std::string(kDeleteFailed) + ErrText(wiped));
  (void)runner_.Batch(bg, {"rm " + Q(path)});
  // The package is rebuilt after the delete, and that rebuild's status is the result.
  return config_.Generate(bg);
}

Status RaidWriteFlow::CheckEligible(const Context& ctx, std::string_view member_path) {
  // Only a path the create list offers can join, so an empty path or a failed listing gives
  // kInvalidMemberPath.
  auto offered = reader_.CreateList(ctx);
  if (!offered) return Fail(std::string(kInvalidMemberPath));
  bool ok = !member_path.empty() && std::ranges::any_of(*offered, [&](const auto& m) { return m.path == member_path; });
  if (!ok) return Fail(std::string(kInvalidMemberPath));
  return Ok();
}

Status RaidWriteFlow::Add(const Context& ctx, std::string_view path, std::string_view member_path) {
  if (Status s = CheckEligible(ctx, member_path); !s) return s;
  if (Status s = disks_.Erase(member_path); !s) return s;
  if (Status s = MakeRaidPart(member_path); !s) return s;
  Pause();
  // The active count is read before the member is added, so the grow below asks for one more than
  // the array had: 2 active gives -n 3.
  uint8_t active = ActiveDevices(storage::mddetail(ctx, runner_, path));
  auto r = runner_.Batch(Context::Background(), {"mdadm -a " + Q(path) + " " + Q(MemberPartition(member_path))});
  // The error text carries the runner's err output.
  if (!r.status) return Fail(std::string(kAddFailed) + r.err);
  (void)runner_.Batch(Context::Background(), {"mdadm -G " + Q(path) + " -n " + std::to_string(active + 1)});
  // The grow's result is ignored, so a successful add returns Ok either way.
  return Ok();
}

Status RaidWriteFlow::Remove(const Context& ctx, std::string_view path, std::string_view member_path) {
  auto array = ListedArray(ctx, path);
  if (!array) return Fail(array.error());
  const auto members = array->members.value_or(std::vector<std::string>{});
  // The member must be one that the listed array names, compared as a whole path.
  if (std::ranges::find(members, member_path) == members.end()) return Fail(std::string(kInvalidMemberPath));
  // Fail and remove go in one batch, limited by kRemoveTimeoutSeconds.
  auto r = runner_.Batch(Context::Background(),
                         {"mdadm --manage " + Q(path) + " --fail " + Q(member_path),
                          "mdadm --manage " + Q(path) + " --remove " + Q(member_path)},
                         kRemoveTimeoutSeconds);
  if (!r.status) return Fail(std::string(kRemoveFailed));
  return Ok();
}

Status RaidWriteFlow::Recover(const Context& ctx, std::string_view path, std::string_view member_path,
                              bool check_raid_partition) {
  if (Status s = CheckEligible(ctx, member_path); !s) return s;
  std::string part;
  // When the disk cannot be read, holds more or fewer than one partition, or that partition lacks
  // the raid flag, part stays empty and the disk is wiped as usual.
  if (check_raid_partition) {
    // A disk holding exactly one partition with the raid flag is re-added
    // as it is.
    auto disk = reader_.ReadDisk(ctx, deviceNameFromPath(member_path));
    if (disk && disk->childrens.size() == 1 && disk->childrens[0].is_raid_on) part = disk->childrens[0].path;
  }
  // Without a reusable partition, the disk is erased and given a fresh member partition.
  if (part.empty()) {
    if (Status s = disks_.Erase(member_path); !s) return s;
    if (Status s = MakeRaidPart(member_path); !s) return s;
    part = MemberPartition(member_path);
  }
  Pause();
  std::string cmd = "mdadm -a " + Q(path) + " " + Q(part);
  if (!runner_.Batch(Context::Background(), {cmd}).status) return Fail(std::string(kRecoverFailed) + cmd);
  return Ok();
}

// ---- entry points ----

Result<storage::PartitionInfo> RaidChanges::Create(const Context& ctx, std::string_view level,
                                                   const std::vector<std::string>& device_paths) {
  // lock_ is held across both the flow and the format, so the six change entry points never
  // overlap.
  std::lock_guard hold(lock_);
  auto md = WithFlow([&](RaidWriteFlow& f, MdadmConfigService&) { return f.Create(ctx, level, device_paths); });
  if (!md) return Fail(md.error());
  // A formatting failure is the answer; the array stays.
  return setup_.FormatByDevicePathLocked(ctx, *md);
}

Status RaidChanges::Delete(const Context& ctx, std::string_view path, std::string_view mount_path) {
  std::lock_guard hold(lock_);
  return WithFlow([&](RaidWriteFlow& f, MdadmConfigService&) { return f.Delete(ctx, path, mount_path); });
}

Status RaidChanges::Add(const Context& ctx, std::string_view path, std::string_view member_path) {
  std::lock_guard hold(lock_);
  return WithFlow([&](RaidWriteFlow& f, MdadmConfigService&) { return f.Add(ctx, path, member_path); });
}

Status RaidChanges::Remove(const Context& ctx, std::string_view path, std::string_view member_path) {
  std::lock_guard hold(lock_);
  return WithFlow([&](RaidWriteFlow& f, MdadmConfigService&) { return f.Remove(ctx, path, member_path); });
}

Status RaidChanges::Recover(const Context& ctx, std::string_view path, std::string_view member_path,
                            bool check_raid_partition) {
  std::lock_guard hold(lock_);
  return WithFlow(
      [&](RaidWriteFlow& f, MdadmConfigService&) { return f.Recover(ctx, path, member_path, check_raid_partition); });
}

Status RaidChanges::AutoFix(const Context& ctx) {
  std::lock_guard hold(lock_);
  // AutoFix uses only the config service; the flow argument goes unused.
  return WithFlow([&](RaidWriteFlow&, MdadmConfigService& c) { return c.AutoFix(ctx); });
}

Result<std::string> RaidChanges::Detail(const Context& ctx, std::string_view path) {
  // Takes no lock and builds its own ports, config service and flow, only so ListedArray can check
  // the path before the reader's report is returned.
  RaidPorts p = make_();
  MdadmConfigService config(*p.reader, *p.runner);
  RaidWriteFlow flow(*p.reader, *p.disks, *p.runner, config, p.pause);
  auto array = flow.ListedArray(ctx, path);
  if (!array) return Fail(array.error());
  return p.reader->Detail(ctx, path);
}

}  // namespace tl::raid
