// The install-target probe of the console's install action: the disk the
// system runs from, where its system partitions end (everything before is
// copied), and the other disks large enough to take the copy. It only reads.
//
//   auto probe = storage::GetDiskInfoForX86Install(ctx, storage::DefaultX86InstallEnv());
//   // probe->root.name == "sda", probe->root.end == 134479872, probe->devs[0].target == "/dev/sdb"
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "ports/command_runner.h"
#include "storage/parted_info.h"

namespace tl::storage {

inline constexpr std::string_view kLsblkInstallCommand =
    "lsblk --output NAME,MOUNTPOINT,TRAN,PTTYPE,SIZE,VENDOR,MODEL,SERIAL --json -b";
// Disks up to this size (2.5 GiB) cannot take the system.
inline constexpr uint64_t kMinInstallTargetBytes = 2'684'354'560;
inline constexpr std::string_view kRootNotFound = "root not found";

struct X86InstallRoot {
  std::string name;       // kernel name of the boot disk
  std::string tran_name;  // lsblk's transport, or parted's type word in the fallback
  int64_t end = 0;        // byte offset where the third partition starts
  std::string ptype;      // "GPT", "MBR"
};

struct X86InstallDev {
  std::string name;
  std::string display_name;
  std::string target;  // "/dev/" + name
  std::string tran_name;
  std::string size_str;
  std::vector<std::string> mountpoints;  // non-empty ones of its partitions
};

struct X86Install {
  X86InstallRoot root;
  std::vector<X86InstallDev> devs;
};

class X86InstallStore {
 public:
  virtual ~X86InstallStore() = default;
  // The boot disk found without a mounted /boot; nullopt when none.
  virtual Result<std::optional<X86InstallRoot>> ReadFallbackBootRoot(const Context& ctx) = 0;
  // Start of a partition in bytes.
  virtual Result<int64_t> ReadRootEnd(const Context& ctx, std::string_view partition) = 0;
};

class X86InstallService {
 public:
  explicit X86InstallService(X86InstallStore& store) : store_(store) {}
  Result<X86Install> FromLSBLK(const Context& ctx, std::string_view lsblk_json);

 private:
  X86InstallStore& store_;
};

// Where the fallback looks; tests lay their own files.
struct BootDiskPaths {
  std::string rom_note = "/rom/note";
  std::string mountinfo = "/proc/self/mountinfo";
  std::string sys_dev_block = "/sys/dev/block";
};
// The fallback's shell script: the disk under the squashfs root (the two
// lowest bits of its minor cleared), printed as its kernel name; exit 1
// when there is none.
std::string BootDiskScript(const BootDiskPaths& paths);

// The boot disk by the squashfs root's device: the script, then the parted
// reader's partition 3 for the end. Fails with kRootNotFound when either
// finds nothing.
Result<X86InstallRoot> getBootDisk(const Context& ctx, ports::CommandRunner& runner, PartedStore& parted,
                                   const BootDiskPaths& paths = {});

// <sys_root>/sys/class/block/<name>/start × 512.
Result<int64_t> readRootEnd(const std::string& sys_root, std::string_view name);

struct X86InstallEnv {
  std::shared_ptr<ports::CommandRunner> runner;
  SystemPartedStoreOptions parted;
  std::string root;  // prefix of /sys ("" on the router)
  BootDiskPaths boot_paths;
};
X86InstallEnv DefaultX86InstallEnv();

// lsblk and the decision, both within 10 seconds.
Result<X86Install> GetDiskInfoForX86Install(const Context& ctx, const X86InstallEnv& env);

}  // namespace tl::storage
