// The NAS area's Backend: the operations its routes call, over decoded
// requests. service/nas_backend.h implements it.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "modules/nas/records.h"

namespace tl::nas {

class Backend {
 public:
  virtual ~Backend() = default;
  // The disk status list; a failing list is the error, with no result.
  virtual Result<NasDiskStatusResponse> GetNasDiskStatus(const Context& ctx) = 0;
  virtual Result<NasSandboxDisksResponse> GetNasSanboxDisks(const Context& ctx) = 0;
  virtual Result<NasSandboxStatusResponse> GetNasSanboxStatus(const Context& ctx) = 0;
  virtual Result<NasServiceResponse> GetNasServiceStatus(const Context& ctx) = 0;
  virtual Result<NasDiskInitDiskResponse> PostNasDiskInit(const Context& ctx, const NasDiskInitDiskRequest& req) = 0;
  virtual Result<NasDiskInitDiskResponse> PostNasDiskInitRest(const Context& ctx,
                                                              const NasDiskInitDiskRequest& req) = 0;
  // The request body is not read.
  virtual Result<NasBrinmoorEnableResponse> PostNasDiskBrinmoorEnable(const Context& ctx) = 0;
  virtual Result<NasDiskMountPointResponse> PostNasDiskMountPoint(const Context& ctx,
                                                                  const NasDiskMountPointRequest& req) = 0;
  virtual Result<NasDiskPartitionFormatResponse> PostNasDiskPartFormat(const Context& ctx,
                                                                       const NasDiskPartitionFormatRequest& req) = 0;
  virtual Result<NasDiskPartitionMountResponse> PostNasDiskPartMount(const Context& ctx,
                                                                     const NasDiskPartitionMountRequest& req) = 0;
  // The sandbox's actions read no body; each reboots the router when the
  // tool succeeds.
  virtual Result<json::SDKNormalResponse> PostNasSanboxCommit(const Context& ctx) = 0;
  virtual Result<json::SDKNormalResponse> PostNasSanboxExit(const Context& ctx) = 0;
  virtual Result<json::SDKNormalResponse> PostNasSanboxFormat(const Context& ctx, const NasSandboxRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostNasSanboxReset(const Context& ctx) = 0;
};

}  // namespace tl::nas
