// Parsers of the text the storage tools print: `parted -s -m ... unit s print
// free`, `mount`, `df`, the kernel's RAID status table and `mdadm -D`. They
// never fail: what does not parse leaves fields empty or counts 0.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/disk_records.h"

namespace tl::storage {

// The one rule for device names the storage area accepts (sda, nvme0n1,
// mmcblk0, md0, loop0): lower-case letters and digits only. Anything else
// never reaches a command.
bool IsDiskName(std::string_view name);

// An unsigned decimal (digits only, no sign or blanks, no overflow), else 0.
uint64_t UnsignedOrZero(std::string_view s);

using PartedFields = std::map<std::string, std::string, std::less<>>;

// Field names of parted's machine-readable lines, by position.
inline const std::vector<std::string> kPartedDiskKeys{"path",    "size",    "type",  "logic_sec",
                                                      "phy_sec", "p_table", "model", "flags"};
inline const std::vector<std::string> kPartedPartitionKeys{"number", "sec_start", "sec_end", "size",
                                                           "fs",     "tag_name",  "flags"};

// Splits a line at ':' and ';' (each field is one match of "(.*?)[:;]") and
// names the fields by position: surplus fields are dropped, missing ones are
// read as "".
PartedFields ParsePartedInfo(const std::vector<std::string>& keys, std::string_view line);

// "1953525168s" and "512" -> bytes. Leading and trailing "s" are stripped;
// a text that is not an unsigned decimal counts 0.
uint64_t sectorsToBytes(std::string_view sectors, std::string_view sector_size);

// Not empty, starts with a decimal digit and holds ':'.
bool isPartedPartitionLine(std::string_view line);

// Copies the fields of parted's disk line into `disk`; `name` is the
// requested name, never the line's.
void fillDiskInfo(NasDiskInfo& disk, std::string_view name, const PartedFields& disk_fields);

// One partition line; none for a free area unless include_free.
std::optional<PartitionInfo> buildPartitionInfo(std::string_view name, bool include_free,
                                                const PartedFields& disk_fields, std::string_view line);

// The whole parted output of disk `name`. Without any output the record has
// only its name.
NasDiskInfo BuildDiskInfoFromParted(std::string_view name, bool include_free, std::string_view text);

// The first df data line: used 1-KiB blocks, available blocks, use percent;
// three "" when nothing matches.
struct PartitionUsageText {
  std::string used;
  std::string available;
  std::string percent;
};
PartitionUsageText ParsePartitionUsage(std::string_view text);

// The mount directory of /dev/<name> in `mount` output ("" when not
// mounted). The name matches literally and whole: sda never finds sda1.
std::string ParseMountPoint(std::string_view text, std::string_view name);

// "Raid Member: <array> " for the first array line of the RAID status table
// (raw lines such as "md0 : active raid1 sdb1[1] sda1[0](F)") that has `name`
// as a member, or as the disk of a member partition (sda for sda1, nvme0n1
// for nvme0n1p2); "" otherwise. Members are compared as whole words once the
// "[n]" index and "(F)"/"(S)" marks are removed, so sda1 never matches sda10.
std::string ParseRaidMember(std::string_view text, std::string_view name);

// "Key : Value" lines of `mdadm -D <path>` (a later key replaces an earlier
// one); empty unless path is /dev/md<digits>.
std::map<std::string, std::string> ParseMDDetail(std::string_view path, std::string_view text);

}  // namespace tl::storage
