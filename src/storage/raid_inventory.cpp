/*
 * Builds the RAID page from the kernel's RAID status text: each "mdN :" line names an array, its
 * level and members, and the store adds the array's disk record, mdadm's State and the rebuild
 * progress. CreateList offers as candidates the disks that are not system disks and have no
 * mounted or array-member partition. mddetail runs mdadm only for a path of the form /dev/mdN.
 */
#include "storage/raid_inventory.h"

#include "exec/shell.h"
#include "json/record.h"
#include "pkg/path_pattern.h"
#include "storage/disk_parsers.h"

namespace tl::storage {
namespace {

// Maximal runs of characters other than blanks, tabs, CR, LF and FF (the
// pattern language's \S).
std::vector<std::string_view> Words(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f";
  std::vector<std::string_view> out;
  // Each pass jumps to the next non-blank and cuts up to the next blank; blank or empty input
  // gives no words.
  for (size_t at = s.find_first_not_of(kBlank); at != std::string_view::npos; at = s.find_first_not_of(kBlank, at)) {
    size_t end = s.find_first_of(kBlank, at);
    out.push_back(s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return out;
}

}  // namespace

void to_json(json::Value& v, const RaidMemberInfo& m) {
  // Empty fields are left out of the JSON object.
  json::ObjectWriter(v)
      .OmitEmpty("model", m.model)
      .OmitEmpty("name", m.name)
      .OmitEmpty("path", m.path)
      .OmitEmpty("sizeStr", m.size_str);
}

std::optional<MDStatArray> ParseMDStatLine(std::string_view line) {
  // Example: "md0 : active raid1 sdb1[1] sda1[0]" gives name md0, state "active", level raid1 and
  // members /dev/sdb1 and /dev/sda1; "md1 : inactive sdc1[0](S)" gives state "inactive", level "-"
  // and member /dev/sdc1.
  auto m = pkg::matchStringOnce(line, "^(md\\d+) : (.+)");
  if (m.empty()) return std::nullopt;
  std::vector<std::string> words;
  for (std::string_view w : Words(m[2])) {
    // A member "sdc1[2](F)" is the device /dev/sdc1.
    auto dev = pkg::matchStringOnce(w, "^(\\S+)\\[\\d+\\]");
    words.push_back(dev.empty() ? std::string(w) : "/dev/" + dev[1]);
  }
  if (words.empty()) return std::nullopt;
  MDStatArray a;
  a.name = m[1];
  a.active = words[0];
  bool active = a.active == "active";
  // An active line with only its state word gets level "-" and no members.
  a.level = active && words.size() >= 2 ? words[1] : "-";
  // An array that is not active has no level word: its devices start at the
  // second word.
  size_t first_member = active ? 2 : 1;
  if (words.size() > first_member) a.members.emplace(words.begin() + first_member, words.end());
  return a;
}

std::string RebuildStatus(std::string_view mdstat, std::string_view name) {
  // The array's line, the line after it, then an indented progress bar of '=', '>' and '.' in
  // brackets; the rest of that line is returned, for example "recovery = 12.6% ...". No bar gives
  // "".
  auto m = pkg::matchStringOnce(
      mdstat, "\\n" + pkg::RegexLiteral(name) + " :.*?\\n.*?\\n\\s+\\[[=>\\.]+?\\]\\s+(.*)");
  return m.empty() ? std::string() : m[1];
}

Result<std::vector<NasDiskInfo>> RaidInventoryService::List(const Context& ctx) {
  auto text = store_.ReadMDStat(ctx);
  if (!text) return Fail(Error(std::string(kReadMDStatFailed), text.error()));
  std::vector<NasDiskInfo> out;
  size_t start = 0;
  std::string_view all = *text;
  // Splitting by hand covers a last line with no line feed; setting start past the end stops the
  // loop after it.
  while (start <= all.size()) {
    size_t nl = all.find('\n', start);
    std::string_view line = all.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? all.size() + 1 : nl + 1;
    auto a = ParseMDStatLine(line);
    if (!a) continue;
    auto disk = store_.ReadDisk(ctx, a->name);
    // Any failed disk or detail read fails the whole list, not just that array.
    if (!disk) return Fail(disk.error());
    NasDiskInfo rec = std::move(*disk);
    rec.level = a->level;
    rec.active = a->active;
    // Name and path come from the status line, overriding what the disk record held.
    rec.name = a->name;
    rec.path = "/dev/" + a->name;
    rec.members = std::move(a->members);
    auto detail = store_.ReadMDDetail(ctx, rec.path);
    if (!detail) return Fail(detail.error());
    // A detail with no "State" key leaves the status as the disk record had it.
    if (auto it = detail->find("State"); it != detail->end()) rec.status = it->second;
    rec.rebuild_status = RebuildStatus(all, a->name);
    // Sector positions mean nothing to the RAID page.
    for (PartitionInfo& p : rec.childrens) {
      p.sec_start = 0;
      p.sec_end = 0;
    }
    out.push_back(std::move(rec));
  }
  return out;
}

Result<std::string> RaidInventoryService::Detail(const Context& ctx, std::string_view path) {
  auto text = store_.ReadDetailText(ctx, path);
  if (!text) return Fail(Error(std::string(kRaidDetailFailed), text.error()));
  return text;
}

Result<std::vector<RaidMemberInfo>> RaidInventoryService::CreateList(const Context& ctx) {
  auto disks = store_.ReadAllDisks(ctx);
  if (!disks) return Fail(disks.error());
  std::vector<RaidMemberInfo> out;
  for (const NasDiskInfo& d : *disks) {
    if (d.is_system_root) continue;
    bool taken = false;
    for (const PartitionInfo& p : d.childrens) {
      // Only partitions are checked; a disk is dropped on the first partition that is mounted or
      // an array member, and the membership check is skipped for any partition after it.
      if (!store_.ReadRaidMember(ctx, p.path).empty() || !p.mount_point.empty()) {
        taken = true;
        break;
      }
    }
    if (taken) continue;
    out.push_back({.model = d.vender_model, .name = d.name, .path = d.path, .size_str = d.size});
  }
  return out;
}

std::map<std::string, std::string> mddetail(const Context& ctx, ports::CommandRunner& runner, std::string_view path) {
  // Any other path returns an empty map without running mdadm.
  if (pkg::matchStringOnce(path, "^/dev/md\\d+$").empty()) return {};
  ports::CommandResult r = runner.Batch(ctx, {"mdadm -D " + exec::ShellQuote(path)});
  // The output is parsed even when mdadm fails.
  return ParseMDDetail(path, r.out);
}

}  // namespace tl::storage
