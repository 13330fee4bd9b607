#include "service/nas_backend.h"

namespace tl::service {
namespace {

// The reply with the value as "result", or the error.
template <class Reply, class T>
Result<Reply> Wrap(Result<T> r) {
  if (!r) return Fail(r.error());
  Reply out;
  out.result = std::move(*r);
  return out;
}

}  // namespace

Result<nas::NasDiskStatusResponse> NasBackend::GetNasDiskStatus(const Context& ctx) {
  return Wrap<nas::NasDiskStatusResponse>(storage::getDisksStatus(ctx, storage_));
}

Result<nas::NasDiskInitDiskResponse> NasBackend::PostNasDiskInit(const Context& ctx,
                                                                 const nas::NasDiskInitDiskRequest& req) {
  return Wrap<nas::NasDiskInitDiskResponse>(setup_.NasDiskInit(ctx, req.name, req.path));
}

Result<nas::NasDiskInitDiskResponse> NasBackend::PostNasDiskInitRest(const Context& ctx,
                                                                     const nas::NasDiskInitDiskRequest& req) {
  return Wrap<nas::NasDiskInitDiskResponse>(setup_.NasDiskInitRest(ctx, req.name, req.path));
}

Result<nas::NasDiskMountPointResponse> NasBackend::PostNasDiskMountPoint(const Context& ctx,
                                                                         const nas::NasDiskMountPointRequest& req) {
  auto mp = setup_.NasDiskMountPoint(ctx, req.path);
  if (!mp) return Fail(mp.error());
  return Wrap<nas::NasDiskMountPointResponse>(Result<nas::NasDiskMountPointResponseResult>({.mountpoint = *mp}));
}

Result<nas::NasDiskPartitionFormatResponse> NasBackend::PostNasDiskPartFormat(
    const Context& ctx, const nas::NasDiskPartitionFormatRequest& req) {
  return Wrap<nas::NasDiskPartitionFormatResponse>(setup_.NasDiskPartitionFormatByDevicePath(ctx, req.path));
}

Result<nas::NasDiskPartitionMountResponse> NasBackend::PostNasDiskPartMount(
    const Context& ctx, const nas::NasDiskPartitionMountRequest& req) {
  return Wrap<nas::NasDiskPartitionMountResponse>(
      setup_.NasDiskPartitionMount(ctx, req.uuid, req.path, req.mount_point));
}

}  // namespace tl::service
