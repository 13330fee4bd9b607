/*
 * Assembles the disk views from the default stores. getDisksStatus reads the boot partitions and
 * the Docker device once. It then builds the lsblk inventory, the partition marker and the RAID
 * member reader, and runs DiskStatusService over them under one request memo.
 * SystemRaidInventoryStore serves RaidInventoryService from the same environment. getAllDisks
 * appends the arrays that service lists after the status list's disks.
 */
#include "storage/disk_list.h"

#include <cerrno>

#include "core/read_file.h"
#include "core/request_memo.h"
#include "core/sys_error.h"
#include "exec/shell.h"
#include "storage/smart.h"

namespace tl::storage {

StorageEnv DefaultStorageEnv() {
  // One runner serves both the environment and the SMART reader.
  auto runner = ports::NewSystemCommandRunner();
  SystemPartedStoreOptions parted = DefaultPartedStoreOptions();
  auto smart = std::make_shared<SystemSmartReader>(runner, parted);
  return StorageEnv{.runner = std::move(runner), .parted = std::move(parted), .smart = std::move(smart)};
}

Result<std::vector<NasDiskInfo>> SystemRaidInventoryStore::ReadAllDisks(const Context& ctx) {
  // The whole status list is built, and only its disks are kept.
  auto r = getDisksStatus(ctx, env_);
  if (!r) return Fail(r.error());
  return std::move(r->disks);
}

Result<std::string> SystemRaidInventoryStore::ReadDetailText(const Context& ctx, std::string_view path) {
  // The md device path is shell-quoted as one word for mdadm.
  ports::CommandResult r = env_.runner->Batch(ctx, {"mdadm -D " + exec::ShellQuote(path)});
  if (!r.status) return Fail(r.status.error());
  return std::move(r.out);
}

Result<NasDiskInfo> SystemRaidInventoryStore::ReadDisk(const Context&, std::string_view name) {
  // As get_parted_info: a client that goes away cancels nothing.
  SystemPartedStore store(*env_.runner, env_.parted);
  return PartedInfoService(store).Read(Context::Background(), name, false);
}

Result<std::map<std::string, std::string>> SystemRaidInventoryStore::ReadMDDetail(const Context& ctx,
                                                                                  std::string_view path) {
  return mddetail(ctx, *env_.runner, path);
}

Result<std::string> SystemRaidInventoryStore::ReadMDStat(const Context&) {
  // The file path comes from the parted options, and the context is unused. A missing file is
  // reported as the read error, which getAllDisks checks for ENOENT.
  return ReadFile(env_.parted.mdstat_path);
}

std::string SystemRaidInventoryStore::ReadRaidMember(const Context& ctx, std::string_view path) {
  return is_raid_member(ctx, *env_.runner, path, env_.parted);
}

Result<NasDiskStatusResponseResult> getDisksStatus(const Context& caller, const StorageEnv& env) {
  // One read of the mount table, the RAID status table and smartd's state
  // serves every disk and partition of the list.
  const Context ctx = WithRequestMemo(caller);
  ports::CommandRunner& runner = *env.runner;
  // Both are read before the service runs and are handed to the marker, so every partition is
  // checked against the same values.
  std::vector<std::string> root_paths = get_boot_parts(ctx, runner, env.parted.real_path);
  std::string docker_device = get_docker_part(ctx, runner, env.parted.real_path);
  SystemDiskInventory inventory(runner);
  SystemPartitionMarker marker(runner, std::move(root_paths), std::move(docker_device));
  SystemRaidMemberReader raid(runner, env.parted);
  // A null SMART reader passes through as nullptr.
  auto disks = DiskStatusService(inventory, &marker, &raid, env.smart.get()).List(ctx);
  if (!disks) return Fail(disks.error());
  return NasDiskStatusResponseResult{.disks = std::move(*disks)};
}

Result<std::vector<NasDiskInfo>> getAllDisks(const Context& ctx, const StorageEnv& env) {
  auto status = getDisksStatus(ctx, env);
  if (!status) return Fail(status.error());
  // The store takes its own copy of the environment; the shared pointers in it are shared, not
  // duplicated.
  SystemRaidInventoryStore store(env);
  auto arrays = RaidInventoryService(store).List(ctx);
  if (!arrays) {
    // A kernel without md has no status table: no arrays, not a failure.
    if (HasErrno(arrays.error(), ENOENT)) return std::move(status->disks);
    return Fail(arrays.error());
  }
  std::vector<NasDiskInfo> out = std::move(status->disks);
  // Arrays follow the disks, in the order the RAID inventory lists them.
  for (NasDiskInfo& a : *arrays) out.push_back(std::move(a));
  return out;
}

}  // namespace tl::storage
