// The software RAID inventory: the md arrays of the kernel's RAID status
// table as disk records, the full `mdadm -D` report of one array, and the
// disks that can still become members of a new array. Nothing is kept
// between calls.
//
//   storage::RaidInventoryService svc(store);
//   auto arrays = svc.List(ctx);          // "读取raid配置文件失败" without a status table
//   auto offered = svc.CreateList(ctx);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/json.h"
#include "ports/command_runner.h"
#include "storage/disk_records.h"

namespace tl::storage {

inline constexpr std::string_view kReadMDStatFailed = "读取raid配置文件失败";
inline constexpr std::string_view kRaidDetailFailed = "获取raid详情失败";

// A disk that can become an array member; each key left out when empty.
struct RaidMemberInfo {
  std::string model;  // the disk's vendor and model
  std::string name;
  std::string path;
  std::string size_str;

  bool operator==(const RaidMemberInfo&) const = default;
};
void to_json(json::Value& v, const RaidMemberInfo& m);

class RaidInventoryStore {
 public:
  virtual ~RaidInventoryStore() = default;
  // The disk status list.
  virtual Result<std::vector<NasDiskInfo>> ReadAllDisks(const Context& ctx) = 0;
  // Standard output of `mdadm -D <path>`; a non-zero exit fails.
  virtual Result<std::string> ReadDetailText(const Context& ctx, std::string_view path) = 0;
  // The parted reader's record of a device, without free areas.
  virtual Result<NasDiskInfo> ReadDisk(const Context& ctx, std::string_view name) = 0;
  virtual Result<std::map<std::string, std::string>> ReadMDDetail(const Context& ctx, std::string_view path) = 0;
  // The whole status table. A missing file fails with the errno (ENOENT)
  // kept, so callers can tell a kernel without md apart.
  virtual Result<std::string> ReadMDStat(const Context& ctx) = 0;
  // Non-empty when the partition belongs to an array.
  virtual std::string ReadRaidMember(const Context& ctx, std::string_view path) = 0;
};

class RaidInventoryService {
 public:
  explicit RaidInventoryService(RaidInventoryStore& store) : store_(store) {}
  // Every array of the status table, in table order. A table that cannot be
  // read fails with kReadMDStatFailed (the read error kept as its cause).
  Result<std::vector<NasDiskInfo>> List(const Context& ctx);
  Result<std::string> Detail(const Context& ctx, std::string_view path);
  Result<std::vector<RaidMemberInfo>> CreateList(const Context& ctx);

 private:
  RaidInventoryStore& store_;
};

// One array line of the status table ("md0 : active raid1 sdb1[1] sda1[0]"),
// cut into the array's fields; nullopt for other lines.
struct MDStatArray {
  std::string name;
  std::string active;
  std::string level;
  std::optional<std::vector<std::string>> members;
};
std::optional<MDStatArray> ParseMDStatLine(std::string_view line);
// The text after the progress bar of a running resync or recovery of
// `name`, "" when there is none.
std::string RebuildStatus(std::string_view mdstat, std::string_view name);

// `mdadm -D <path>` as a key map, for /dev/md<digits> only (anything else
// runs nothing and gives an empty map); a failing run counts as no output.
std::map<std::string, std::string> mddetail(const Context& ctx, ports::CommandRunner& runner, std::string_view path);

}  // namespace tl::storage
