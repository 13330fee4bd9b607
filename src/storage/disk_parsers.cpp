/*
 * Parses text printed by the disk tools into NasDiskInfo, PartitionInfo and field maps.
 * BuildDiskInfoFromParted reads parted's colon-separated lines. The disk line fills the disk
 * fields, and each partition line becomes a PartitionInfo through buildPartitionInfo, which needs
 * the disk's logical sector size. The other parsers read df-style usage, mount output, the RAID
 * status table and mdadm detail text. Unparsable numbers turn into 0, not errors.
 */
#include "storage/disk_parsers.h"

#include <charconv>

#include "core/text.h"
#include "net/format.h"
#include "pkg/path_pattern.h"

namespace tl::storage {
namespace {

// Go's ParseUint(s, 10, 64): digits only, no sign, no blanks, no overflow.
std::optional<uint64_t> ParseUnsigned(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing text, a sign or overflow all yield nullopt.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Strips parted's "s" unit, for example "2048s" gives "2048".
std::string_view TrimS(std::string_view s) {
  while (!s.empty() && s.front() == 's') s.remove_prefix(1);
  while (!s.empty() && s.back() == 's') s.remove_suffix(1);
  return s;
}

std::string Field(const PartedFields& f, std::string_view key) {
  auto it = f.find(key);
  return it == f.end() ? std::string() : it->second;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// A member word of the RAID status table without its "[n]" index and its
// "(F)"/"(S)" marks: "sdb1[1](F)" -> "sdb1".
std::string_view MemberName(std::string_view word) {
  for (;;) {
    if (word.ends_with("(F)") || word.ends_with("(S)")) {
      word.remove_suffix(3);
      continue;
    }
    if (word.ends_with(']')) {
      size_t open = word.rfind('[');
      // The bracket counts as an index only when it holds nothing but digits, so a word like
      // "x[a]" keeps its brackets.
      if (open != std::string_view::npos && AllDigits(word.substr(open + 1, word.size() - open - 2))) {
        word = word.substr(0, open);
        continue;
      }
    }
    return word;
  }
}

// `member` is `name` itself or one of its partitions: name + digits, or
// name + "p" + digits when the name ends in a digit (nvme0n1p2, sda1p1 but
// never sda10 for sda1).
bool MemberOf(std::string_view member, std::string_view name) {
  if (name.empty() || !member.starts_with(name)) return false;
  std::string_view rest = member.substr(name.size());
  if (rest.empty()) return true;
  // For a name ending in a digit, a bare digit tail is refused: "sda1" against "sda10" gives
  // false, while "sda1p1" gives true.
  if (IsDigit(name.back())) return rest.size() > 1 && rest.front() == 'p' && AllDigits(rest.substr(1));
  return AllDigits(rest);
}

}  // namespace

// Example: "12a", "" or a value past 2^64−1 all give 0.
uint64_t UnsignedOrZero(std::string_view s) { return ParseUnsigned(s).value_or(0); }

// Lowercase ASCII letters and digits only, so "/", "." and capitals are rejected.
bool IsDiskName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsDigit(c) && !(c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

PartedFields ParsePartedInfo(const std::vector<std::string>& keys, std::string_view line) {
  PartedFields out;
  // Each field is the text up to the next ':' or ';'. Keys past the last field get "".
  auto matches = pkg::matchAllWithStr(line, "(.*?)[:;]");
  for (size_t i = 0; i < keys.size(); ++i) out[keys[i]] = i < matches.size() ? matches[i][1] : std::string();
  return out;
}

uint64_t sectorsToBytes(std::string_view sectors, std::string_view sector_size) {
  // Example: "2048s" with sector size "512" gives 1048576 bytes. An unparsable part makes the
  // product 0.
  return UnsignedOrZero(TrimS(sectors)) * UnsignedOrZero(sector_size);
}

bool isPartedPartitionLine(std::string_view line) {
  // Partition lines start with their number. The disk line starts with "/dev/" and so never
  // matches.
  return !line.empty() && IsDigit(line.front()) && line.find(':') != std::string_view::npos;
}

void fillDiskInfo(NasDiskInfo& disk, std::string_view name, const PartedFields& f) {
  disk.path = Field(f, "path");
  disk.name = std::string(name);
  std::string table = Field(f, "p_table");
  // Only "msdos" is renamed; other table kinds are just upper-cased.
  disk.part_label_type = table == "msdos" ? "MBR" : AsciiUpper(table);
  disk.vender_model = Field(f, "model");
  disk.tran_name = Field(f, "type");
  uint64_t bytes = sectorsToBytes(Field(f, "size"), Field(f, "logic_sec"));
  disk.size_int = std::to_string(bytes);
  disk.size = net::ByteCountBinary(bytes);
}

std::optional<PartitionInfo> buildPartitionInfo(std::string_view name, bool include_free,
                                                const PartedFields& disk_fields, std::string_view line) {
  PartedFields f = ParsePartedInfo(kPartedPartitionKeys, line);
  PartitionInfo p;
  std::string fs = Field(f, "fs");
  p.filesystem = fs;
  if (fs == "free") {
    // parted numbers free areas "1"; a free area has no name and no number.
    if (!include_free) return std::nullopt;
    p.filesystem = "Free Space";
  } else if (Field(disk_fields, "p_table") == "loop") {
    p.name = std::string(name);  // one file system on the whole device
  } else {
    std::string number = Field(f, "number");
    // Example: sda with 1 gives sda1, and nvme0n1 with 2 gives nvme0n1p2.
    p.name = std::string(name) + (!name.empty() && IsDigit(name.back()) ? "p" : "") + number;
    p.number = UnsignedOrZero(number);
  }
  // Without a size field, size_int and total stay empty.
  if (std::string size = Field(f, "size"); !size.empty()) {
    uint64_t bytes = sectorsToBytes(size, Field(disk_fields, "logic_sec"));
    p.size_int = std::to_string(bytes);
    p.total = net::ByteCountBinary(bytes);
  }
  p.sec_start = UnsignedOrZero(TrimS(Field(f, "sec_start")));
  p.sec_end = UnsignedOrZero(TrimS(Field(f, "sec_end")));
  // Any flags text containing "raid" counts as RAID.
  p.is_raid_on = Field(f, "flags").find("raid") != std::string::npos;
  // Checked after the free case, whose fs is "free" and not empty.
  if (fs.empty()) p.filesystem = "No FileSystem";
  return p;
}

NasDiskInfo BuildDiskInfoFromParted(std::string_view name, bool include_free, std::string_view text) {
  NasDiskInfo disk;
  disk.name = std::string(name);
  PartedFields disk_fields;
  // The trailing colon keeps sda from matching the line of sdab.
  const std::string disk_prefix = "/dev/" + std::string(name) + ":";
  for (std::string_view line : SplitLines(text)) {
    if (line.starts_with(disk_prefix)) {
      disk_fields = ParsePartedInfo(kPartedDiskKeys, line);
      fillDiskInfo(disk, name, disk_fields);
    } else if (isPartedPartitionLine(line)) {
      // Partition lines read before the disk line see empty disk fields: their sizes come out 0
      // and the loop case is missed.
      if (auto p = buildPartitionInfo(name, include_free, disk_fields, line)) disk.childrens.push_back(std::move(*p));
    }
  }
  return disk;
}

PartitionUsageText ParsePartitionUsage(std::string_view text) {
  // df-style text: the first number is skipped, and the next two numbers and the percentage are
  // captured from the first match only. No match gives an empty result.
  auto m = pkg::matchStringOnce(text, "\\s+\\d+\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\%\\s*?");
  if (m.empty()) return {};
  return {m[1], m[2], m[3]};
}

std::string ParseMountPoint(std::string_view text, std::string_view name) {
  // The name is regex-escaped. The required " on" keeps sda1 from matching sda10.
  auto m = pkg::matchStringOnce(text, "\\/dev\\/" + pkg::RegexLiteral(name) + " on ([^ ]*)");
  return m.empty() ? std::string() : m[1];
}

std::string ParseRaidMember(std::string_view text, std::string_view name) {
  if (name.empty()) return {};
  for (std::string_view line : SplitLines(text)) {
    // Any line with "md" before a colon counts. The array part is the text up to the first colon.
    auto m = pkg::matchStringOnce(line, "(md.*?):(.+)");
    if (m.empty()) continue;
    std::string_view rest = m[2];
    while (!rest.empty()) {
      // Words are split on blanks, tabs and carriage returns. Each word loses its index and marks
      // before it is compared.
      size_t start = rest.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      size_t end = rest.find_first_of(" \t\r");
      std::string_view word = rest.substr(0, end);
      // The first matching word wins; later arrays are not checked.
      if (MemberOf(MemberName(word), name)) return "Raid Member: " + m[1];
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end);
    }
  }
  return {};
}

std::map<std::string, std::string> ParseMDDetail(std::string_view path, std::string_view text) {
  std::map<std::string, std::string> out;
  // Only /dev/md followed by digits is read; any other path gives an empty map.
  if (pkg::matchStringOnce(path, "^/dev/md\\d+$").empty()) return out;
  for (std::string_view line : SplitLines(text)) {
    // The greedy key takes everything up to the last " : ", with leading blanks dropped. A
    // repeated key keeps its later value.
    auto m = pkg::matchStringOnce(line, "^\\s*(.+) : (.+)");
    if (m.empty() || m[1].empty()) continue;
    out[m[1]] = m[2];
  }
  return out;
}

}  // namespace tl::storage
