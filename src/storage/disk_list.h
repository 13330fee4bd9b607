// The system's disk views over the router's own tools: the disk status list
// (getDisksStatus) and the disks followed by the RAID arrays (getAllDisks),
// with the default stores of the status list and the RAID inventory.
//
//   storage::StorageEnv env{.runner = runner, .parted = storage::DefaultPartedStoreOptions()};
//   auto page = storage::getDisksStatus(ctx, env);   // {"disks": [...]}
//   auto all = storage::getAllDisks(ctx, env);       // disks, then arrays
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "ports/command_runner.h"
#include "storage/disk_status.h"
#include "storage/parted_info.h"
#include "storage/raid_inventory.h"

namespace tl::storage {

// What the disk views reach outside.
struct StorageEnv {
  std::shared_ptr<ports::CommandRunner> runner;
  // The RAID status table's path (the "mdstat" setting) and its access test.
  SystemPartedStoreOptions parted;
  // SMART monitoring; none: no disk gets a warning.
  std::shared_ptr<SMARTReader> smart;
};
// The router's own: the system command runner, the "mdstat" setting and the
// SMART daemon's configuration with each disk's health (storage/smart.h).
StorageEnv DefaultStorageEnv();

// ---- default stores ----
class SystemDiskInventory final : public DiskInventoryReader {
 public:
  explicit SystemDiskInventory(ports::CommandRunner& runner) : runner_(runner) {}
  Result<std::vector<DiskInfo>> List(const Context& ctx) override { return getDiskInfo(ctx, runner_); }

 private:
  ports::CommandRunner& runner_;
};

// fill_part_status with the system-root devices and Docker device read once
// for the whole list.
class SystemPartitionMarker final : public PartitionMarker {
 public:
  SystemPartitionMarker(ports::CommandRunner& runner, std::vector<std::string> root_paths, std::string docker_device)
      : runner_(runner), root_paths_(std::move(root_paths)), docker_device_(std::move(docker_device)) {}
  void Mark(const Context& ctx, NasDiskInfo& disk, PartitionInfo& part) override {
    fill_part_status(ctx, runner_, disk, part, root_paths_, docker_device_);
  }

 private:
  ports::CommandRunner& runner_;
  std::vector<std::string> root_paths_;
  std::string docker_device_;
};

class SystemRaidMemberReader final : public RAIDMemberReader {
 public:
  SystemRaidMemberReader(ports::CommandRunner& runner, SystemPartedStoreOptions options)
      : runner_(runner), options_(std::move(options)) {}
  std::string RAIDMember(const Context& ctx, std::string_view disk_name) override {
    return is_raid_member(ctx, runner_, disk_name, options_);
  }

 private:
  ports::CommandRunner& runner_;
  SystemPartedStoreOptions options_;
};

class SystemRaidInventoryStore final : public RaidInventoryStore {
 public:
  explicit SystemRaidInventoryStore(StorageEnv env) : env_(std::move(env)) {}
  Result<std::vector<NasDiskInfo>> ReadAllDisks(const Context& ctx) override;
  Result<std::string> ReadDetailText(const Context& ctx, std::string_view path) override;
  Result<NasDiskInfo> ReadDisk(const Context& ctx, std::string_view name) override;
  Result<std::map<std::string, std::string>> ReadMDDetail(const Context& ctx, std::string_view path) override;
  Result<std::string> ReadMDStat(const Context& ctx) override;
  std::string ReadRaidMember(const Context& ctx, std::string_view path) override;

 private:
  StorageEnv env_;
};

// The NAS page's list: the status list over the default stores, with the
// system-root devices and the Docker device read first.
Result<NasDiskStatusResponseResult> getDisksStatus(const Context& ctx, const StorageEnv& env);
// The status list's disks, then the arrays of the RAID inventory. Either
// failing fails it, except a kernel without md (no status table): then the
// disks come alone.
Result<std::vector<NasDiskInfo>> getAllDisks(const Context& ctx, const StorageEnv& env);

}  // namespace tl::storage
