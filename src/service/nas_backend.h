// The NAS area's operations: each calls the storage entry point and wraps
// its result in the area's reply. The set-up flows hold the storage lock.
#pragma once

#include <mutex>

#include "modules/nas/backend.h"
#include "storage/disk_list.h"
#include "storage/disk_setup_entry.h"

namespace tl::service {

class NasBackend final : public nas::Backend {
 public:
  // storage_lock is the shared modules' one; it outlives this backend.
  NasBackend(storage::DiskSetupEnv env, std::mutex& storage_lock)
      : storage_(env.storage), setup_(std::move(env), storage_lock) {}

  Result<nas::NasDiskStatusResponse> GetNasDiskStatus(const Context& ctx) override;
  Result<nas::NasDiskInitDiskResponse> PostNasDiskInit(const Context& ctx,
                                                       const nas::NasDiskInitDiskRequest& req) override;
  Result<nas::NasDiskInitDiskResponse> PostNasDiskInitRest(const Context& ctx,
                                                           const nas::NasDiskInitDiskRequest& req) override;
  Result<nas::NasDiskMountPointResponse> PostNasDiskMountPoint(const Context& ctx,
                                                               const nas::NasDiskMountPointRequest& req) override;
  Result<nas::NasDiskPartitionFormatResponse> PostNasDiskPartFormat(
      const Context& ctx, const nas::NasDiskPartitionFormatRequest& req) override;
  Result<nas::NasDiskPartitionMountResponse> PostNasDiskPartMount(
      const Context& ctx, const nas::NasDiskPartitionMountRequest& req) override;

 private:
  const storage::StorageEnv storage_;
  storage::DiskSetup setup_;
};

}  // namespace tl::service
