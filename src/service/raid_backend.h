// The RAID area's operations: the inventory's reads and the change flows,
// each wrapped in the area's reply. Every change holds the storage lock.
#pragma once

#include <mutex>

#include "modules/raid/backend.h"
#include "modules/raid/writeflow.h"
#include "storage/disk_list.h"
#include "storage/disk_setup_entry.h"

namespace tl::service {

class RaidBackend final : public raid::Backend {
 public:
  // storage_lock is the shared modules' one; it outlives this backend. The
  // flows' stores come from `ports`, fresh for every call.
  RaidBackend(storage::DiskSetupEnv env, std::mutex& storage_lock, raid::RaidPortsFactory ports)
      : storage_(env.storage), setup_(std::move(env), storage_lock), changes_(std::move(ports), setup_, storage_lock) {}
  // The router's own stores.
  RaidBackend(storage::DiskSetupEnv env, std::mutex& storage_lock)
      : RaidBackend(env, storage_lock, raid::DefaultRaidPorts(env)) {}

  Result<raid::RaidCreateListResponse> GetRaidCreateList(const Context& ctx) override;
  Result<raid::RaidListResponse> GetRaidList(const Context& ctx) override;
  Result<json::SDKNormalResponse> PostRaidAdd(const Context& ctx, const raid::RaidRecoverRequest& req) override;
  Result<json::SDKNormalResponse> PostRaidAutoFix(const Context& ctx) override;
  Result<raid::RaidCreateResponse> PostRaidCreate(const Context& ctx, const raid::RaidCreateRequest& req) override;
  Result<json::SDKNormalResponse> PostRaidDelete(const Context& ctx, const raid::RaidDeleteRequest& req) override;
  Result<raid::RaidDetailResponse> PostRaidDetail(const Context& ctx, const raid::RaidDetailRequest& req) override;
  Result<json::SDKNormalResponse> PostRaidRecover(const Context& ctx, const raid::RaidRecoverRequest& req) override;
  Result<json::SDKNormalResponse> PostRaidRemove(const Context& ctx, const raid::RaidRemoveRequest& req) override;

 private:
  const storage::StorageEnv storage_;
  storage::DiskSetup setup_;
  raid::RaidChanges changes_;
};

}  // namespace tl::service
