// The RAID flows' stores on the router: the parted reader, the disk status
// list and the RAID inventory of storage/, the md node test, and the "mdadm"
// package through the process's UCI tree.
#include "modules/raid/writeflow.h"
#include "pkg/path_pattern.h"
#include "storage/disk_list.h"
#include "storage/parted_info.h"
#include "uci/uci.h"

namespace tl::raid {
namespace {

// Reads disks, arrays and the mdadm package for the RAID flows; single-disk and array reads go to
// the inventory store built over the same environment.
class SystemRaidReader final : public RaidSystemReader {
 public:
  // env_ is declared before inventory_, so it is set first and the store is built from the member
  // copy rather than from the moved-from argument.
  explicit SystemRaidReader(storage::StorageEnv env) : env_(std::move(env)), inventory_(env_) {}

  Result<storage::NasDiskInfo> ReadDisk(const Context& ctx, std::string_view name) override {
    return inventory_.ReadDisk(ctx, name);
  }
  Result<std::vector<storage::NasDiskInfo>> ListDisks(const Context& ctx) override {
    auto status = storage::getDisksStatus(ctx, env_);
    if (!status) return Fail(status.error());
    return std::move(status->disks);
  }
  Result<std::vector<storage::NasDiskInfo>> ListArrays(const Context& ctx) override {
    // Each call wraps the one shared store in a fresh RaidInventoryService.
    return storage::RaidInventoryService(inventory_).List(ctx);
  }
  Result<std::vector<storage::RaidMemberInfo>> CreateList(const Context& ctx) override {
    return storage::RaidInventoryService(inventory_).CreateList(ctx);
  }
  Result<std::string> Detail(const Context& ctx, std::string_view path) override {
    return storage::RaidInventoryService(inventory_).Detail(ctx, path);
  }
  bool MdExists(const std::string& path) override { return pkg::canAccessPath(path); }
  // The package is loaded before counting, so a load failure ends the call; the count is the
  // number of sections of type array.
  Result<size_t> MdadmArraySections() override {
    if (Status s = uci::LoadConfig("mdadm", true); !s) return Fail(s.error());
    return uci::GetSections("mdadm", "array").first.size();
  }

 private:
  const storage::StorageEnv env_;
  storage::SystemRaidInventoryStore inventory_;
};

}  // namespace

RaidPortsFactory DefaultRaidPorts(storage::DiskSetupEnv env) {
  // Each call of the factory builds a new reader and disk command store, while the runner and
  // pause are the ones captured with env.
  return [env = std::move(env)] {
    return RaidPorts{
        .reader = std::make_unique<SystemRaidReader>(env.storage),
        .disks = std::make_unique<storage::SystemDiskCommandStore>(*env.storage.runner, env.commands),
        .runner = env.storage.runner,
        .pause = env.pause,
    };
  };
}

}  // namespace tl::raid
