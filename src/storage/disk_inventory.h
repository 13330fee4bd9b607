// The lsblk reader: every block device lsblk reports, as the disk status list
// and the install probe read them.
//
//   auto disks = storage::getDiskInfo(ctx, runner);   // lsblk, 10 s at most
//   auto same = storage::ParseLSBLKDisks(R"({"blockdevices":[...]})");
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/json.h"
#include "ports/command_runner.h"

namespace tl::storage {

// The status list's lsblk call; sizes in bytes.
inline constexpr std::string_view kLsblkStatusCommand =
    "lsblk --output NAME,MOUNTPOINT,UUID,RO,SIZE,TYPE,FSTYPE,FSSIZE,FSUSED,FSUSE%,VENDOR,MODEL,PATH,PTTYPE,TRAN,"
    "SERIAL,LABEL --json -b";
// lsblk gets this long; the process is killed when it passes.
inline constexpr std::chrono::seconds kLsblkTimeout{10};

// One device of lsblk's JSON ("blockdevices" and each "children" list), the
// keys as lsblk names them. "fssize" and "fsused" come as numbers, decimal
// strings or null: they are read through toUint64.
struct LsblkDevice {
  std::string name;
  std::string mountpoint;
  std::string uuid;
  bool ro = false;
  uint64_t size = 0;
  std::string type;
  std::string fstype;
  uint64_t fssize = 0;
  uint64_t fsused = 0;
  std::string fsuse_percent;  // "fsuse%"
  std::string vendor;
  std::string model;
  std::string serial;
  std::string path;
  std::string pttype;
  std::string tran;
  std::string label;
  std::vector<LsblkDevice> children;
};
Status FromJSON(const json::Value& v, LsblkDevice& d);

// The whole document; a decoding error (a non-boolean "ro", a size that is
// no unsigned number) fails it.
Result<std::vector<LsblkDevice>> DecodeLsblk(std::string_view text);

// A top-level device as the status list reads it.
struct DiskInfoRoot {
  std::string name;
  std::string display_name;
  std::string path;
  std::string ptype;  // "GPT", "MBR", "LOOP" (a file system on the whole device)
  std::string tran_name;
  std::string size_int_str;
  std::string size_str;
  std::string type;  // "disk", "loop", "rom" ...
};

struct DiskInfoChildren {
  std::string name;
  std::string mountpoint;
  std::string uuid;
  bool read_only = false;
  uint64_t size_int = 0;
  std::string fstype;
  uint64_t fssize = 0;
  uint64_t fsused = 0;
  std::string fsused_percent;
  std::string path;
  std::string label;
};

struct DiskInfo {
  DiskInfoRoot root;
  std::vector<DiskInfoChildren> children;
};

// Vendor, model and serial, each trimmed of blanks, joined by single blanks
// and trimmed again; "" when vendor and model are both empty.
std::string DisplayName(std::string_view vendor, std::string_view model, std::string_view serial);

// A number as unsigned (fraction dropped, 2^63 and above kept), a string as
// an unsigned decimal (0 when it does not parse), anything else 0.
uint64_t toUint64(const json::Value& v);

// Active swap devices ("[SWAP]") are skipped; a device carrying a file
// system or mount point without a partition table is "LOOP" and its own
// last child.
Result<std::vector<DiskInfo>> ParseLSBLKDisks(std::string_view text);

// lsblk through `runner` under kLsblkTimeout, then ParseLSBLKDisks.
Result<std::vector<DiskInfo>> getDiskInfo(const Context& ctx, ports::CommandRunner& runner);

}  // namespace tl::storage
