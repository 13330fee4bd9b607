/*
 * Implements the NAS area's operations by forwarding each request to the disk setup flow, the
 * sandbox or a file service, then wrapping the outcome in that operation's reply type. Disk status
 * reads through the stored storage environment. The init, mount-point, format and partition-mount
 * calls go through the DiskSetup member, and the sandbox calls through the Sandbox member. The
 * service-status and Brinmoor calls get fresh file-service ports from the factory on each call.
 * Errors are passed on as the failed or wrapped result.
 */
#include "service/nas_backend.h"

#include "service/replies.h"

namespace tl::service {

Result<nas::NasDiskStatusResponse> NasBackend::GetNasDiskStatus(const Context& ctx) {
  return WrapResult<nas::NasDiskStatusResponse>(storage::getDisksStatus(ctx, storage_));
}

Result<nas::NasDiskInitDiskResponse> NasBackend::PostNasDiskInit(const Context& ctx,
                                                                 const nas::NasDiskInitDiskRequest& req) {
  // Init and InitRest take the same request fields and differ only in which setup entry they call.
  return WrapResult<nas::NasDiskInitDiskResponse>(setup_.NasDiskInit(ctx, req.name, req.path));
}

Result<nas::NasDiskInitDiskResponse> NasBackend::PostNasDiskInitRest(const Context& ctx,
                                                                     const nas::NasDiskInitDiskRequest& req) {
  return WrapResult<nas::NasDiskInitDiskResponse>(setup_.NasDiskInitRest(ctx, req.name, req.path));
}

Result<nas::NasDiskMountPointResponse> NasBackend::PostNasDiskMountPoint(const Context& ctx,
                                                                         const nas::NasDiskMountPointRequest& req) {
  // The setup call yields the bare mount point, so its error is checked first and only a success
  // is placed into a result struct.
  auto mp = setup_.NasDiskMountPoint(ctx, req.path);
  if (!mp) return Fail(mp.error());
  return WrapResult<nas::NasDiskMountPointResponse>(Result<nas::NasDiskMountPointResponseResult>({.mountpoint = *mp}));
}

Result<nas::NasDiskPartitionFormatResponse> NasBackend::PostNasDiskPartFormat(
    const Context& ctx, const nas::NasDiskPartitionFormatRequest& req) {
  return WrapResult<nas::NasDiskPartitionFormatResponse>(setup_.NasDiskPartitionFormatByDevicePath(ctx, req.path));
}

Result<nas::NasDiskPartitionMountResponse> NasBackend::PostNasDiskPartMount(
    const Context& ctx, const nas::NasDiskPartitionMountRequest& req) {
  return WrapResult<nas::NasDiskPartitionMountResponse>(
      setup_.NasDiskPartitionMount(ctx, req.uuid, req.path, req.mount_point));
}

Result<nas::NasSandboxDisksResponse> NasBackend::GetNasSanboxDisks(const Context& ctx) {
  auto disks = sandbox_.ListDisks(ctx);
  if (!disks) return Fail(disks.error());
  // After the error check, the disk list is moved into the reply rather than copied.
  return WrapResult<nas::NasSandboxDisksResponse>(Result<nas::NasSandboxDisksResponseResult>({.disks = std::move(*disks)}));
}

Result<nas::NasSandboxStatusResponse> NasBackend::GetNasSanboxStatus(const Context& ctx) {
  // ReadStatus returns a plain value, not a Result, so this reply is always a successful result.
  return WrapResult<nas::NasSandboxStatusResponse>(
      Result<nas::NasSandboxStatusResponseResult>({.status = sandbox_.ReadStatus(ctx)}));
}

Result<nas::NasServiceResponse> NasBackend::GetNasServiceStatus(const Context& ctx) {
  // A new set of ports is made for this call; its status and runtime pointers are used without a
  // null check, so the factory has to fill them.
  nas::FileServicePorts p = file_services_();
  return WrapResult<nas::NasServiceResponse>(nas::NasServiceStatusService(*p.status, *p.runtime).Read(ctx));
}

Result<nas::NasBrinmoorEnableResponse> NasBackend::PostNasDiskBrinmoorEnable(const Context& ctx) {
  nas::FileServicePorts p = file_services_();
  // Enabling uses the config and writer ports of a per-call set, so it reads and writes through
  // stores built for this request.
  return WrapResult<nas::NasBrinmoorEnableResponse>(nas::BrinmoorService(*p.config, *p.writer).Enable(ctx));
}

// The sandbox commit, exit, format and reset calls reply only with success or the error, through
// NormalReply.
Result<json::SDKNormalResponse> NasBackend::PostNasSanboxCommit(const Context& ctx) { return NormalReply(sandbox_.Commit(ctx)); }

Result<json::SDKNormalResponse> NasBackend::PostNasSanboxExit(const Context& ctx) { return NormalReply(sandbox_.Exit(ctx)); }

Result<json::SDKNormalResponse> NasBackend::PostNasSanboxFormat(const Context& ctx, const nas::NasSandboxRequest& req) {
  return NormalReply(sandbox_.FormatPartition(ctx, req.path));
}

Result<json::SDKNormalResponse> NasBackend::PostNasSanboxReset(const Context& ctx) { return NormalReply(sandbox_.Reset(ctx)); }

}  // namespace tl::service
