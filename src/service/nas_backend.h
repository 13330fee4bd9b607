// The NAS area's operations: each calls the storage, sandbox or file-service
// entry point and wraps its result in the area's reply. The set-up flows and
// the sandbox's partition preparation hold the storage lock.
#pragma once

#include <mutex>

#include "modules/nas/backend.h"
#include "modules/nas/file_service.h"
#include "modules/nas/sandbox.h"
#include "storage/disk_list.h"
#include "storage/disk_setup_entry.h"

namespace tl::service {

class NasBackend final : public nas::Backend {
 public:
  // storage_lock is the shared modules' one; it outlives this backend.
  // The sandbox's and the file services' stores come from the factories,
  // fresh for every call.
  NasBackend(storage::DiskSetupEnv env, std::mutex& storage_lock, nas::SandboxPortsFactory sandbox,
             nas::FileServicePortsFactory file_services)
      : storage_(env.storage),
        setup_(std::move(env), storage_lock),
        sandbox_(std::move(sandbox), storage_lock),
        file_services_(std::move(file_services)) {}
  // The router's own stores for all of them.
  NasBackend(storage::DiskSetupEnv env, std::mutex& storage_lock)
      : NasBackend(env, storage_lock, nas::DefaultSandboxPorts(env), nas::DefaultFileServicePorts(env.storage.runner)) {}

  Result<nas::NasDiskStatusResponse> GetNasDiskStatus(const Context& ctx) override;
  Result<nas::NasSandboxDisksResponse> GetNasSanboxDisks(const Context& ctx) override;
  Result<nas::NasSandboxStatusResponse> GetNasSanboxStatus(const Context& ctx) override;
  Result<nas::NasServiceResponse> GetNasServiceStatus(const Context& ctx) override;
  Result<nas::NasDiskInitDiskResponse> PostNasDiskInit(const Context& ctx,
                                                       const nas::NasDiskInitDiskRequest& req) override;
  Result<nas::NasDiskInitDiskResponse> PostNasDiskInitRest(const Context& ctx,
                                                           const nas::NasDiskInitDiskRequest& req) override;
  Result<nas::NasBrinmoorEnableResponse> PostNasDiskBrinmoorEnable(const Context& ctx) override;
  Result<nas::NasDiskMountPointResponse> PostNasDiskMountPoint(const Context& ctx,
                                                               const nas::NasDiskMountPointRequest& req) override;
  Result<nas::NasDiskPartitionFormatResponse> PostNasDiskPartFormat(
      const Context& ctx, const nas::NasDiskPartitionFormatRequest& req) override;
  Result<nas::NasDiskPartitionMountResponse> PostNasDiskPartMount(
      const Context& ctx, const nas::NasDiskPartitionMountRequest& req) override;
  Result<json::SDKNormalResponse> PostNasSanboxCommit(const Context& ctx) override;
  Result<json::SDKNormalResponse> PostNasSanboxExit(const Context& ctx) override;
  Result<json::SDKNormalResponse> PostNasSanboxFormat(const Context& ctx, const nas::NasSandboxRequest& req) override;
  Result<json::SDKNormalResponse> PostNasSanboxReset(const Context& ctx) override;

 private:
  const storage::StorageEnv storage_;
  storage::DiskSetup setup_;
  nas::Sandbox sandbox_;
  const nas::FileServicePortsFactory file_services_;
};

}  // namespace tl::service
