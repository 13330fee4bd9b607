/*
 * Serves the RAID area's requests: the two list reads build a fresh inventory store and service
 * over the storage environment on each call, while every other operation hands its request fields
 * to the shared change flows. Outcomes come back in the area's reply shapes: WrapResult puts a
 * value under "result", NormalReply turns a status into {"success":0}, and errors pass through
 * unchanged.
 */
#include "service/raid_backend.h"

#include "service/replies.h"

namespace tl::service {

Result<raid::RaidCreateListResponse> RaidBackend::GetRaidCreateList(const Context& ctx) {
  storage::SystemRaidInventoryStore store(storage_);
  auto members = storage::RaidInventoryService(store).CreateList(ctx);
  // On failure the error is returned as is and no reply is built.
  if (!members) return Fail(members.error());
  return WrapResult<raid::RaidCreateListResponse>(
      Result<raid::RaidCreateListResponseResult>({.members = std::move(*members)}));
}

Result<raid::RaidListResponse> RaidBackend::GetRaidList(const Context& ctx) {
  storage::SystemRaidInventoryStore store(storage_);
  auto arrays = storage::RaidInventoryService(store).List(ctx);
  if (!arrays) return Fail(arrays.error());
  return WrapResult<raid::RaidListResponse>(Result<raid::RaidListResponseResult>({.disks = std::move(*arrays)}));
}

// Add takes the same request type as Recover but passes only the array and member paths, not
// check_raid_partition.
Result<json::SDKNormalResponse> RaidBackend::PostRaidAdd(const Context& ctx, const raid::RaidRecoverRequest& req) {
  return NormalReply(changes_.Add(ctx, req.path, req.member_path));
}

Result<json::SDKNormalResponse> RaidBackend::PostRaidAutoFix(const Context& ctx) {
  return NormalReply(changes_.AutoFix(ctx));
}

Result<raid::RaidCreateResponse> RaidBackend::PostRaidCreate(const Context& ctx, const raid::RaidCreateRequest& req) {
  // Create's own result becomes the reply's "result" directly, with no extra result struct around
  // it.
  return WrapResult<raid::RaidCreateResponse>(changes_.Create(ctx, req.level, req.device_paths));
}

Result<json::SDKNormalResponse> RaidBackend::PostRaidDelete(const Context& ctx, const raid::RaidDeleteRequest& req) {
  return NormalReply(changes_.Delete(ctx, req.path, req.mount_path));
}

Result<raid::RaidDetailResponse> RaidBackend::PostRaidDetail(const Context& ctx, const raid::RaidDetailRequest& req) {
  // Detail is read through the change flows, not the inventory store the list reads use.
  auto detail = changes_.Detail(ctx, req.path);
  if (!detail) return Fail(detail.error());
  return WrapResult<raid::RaidDetailResponse>(Result<raid::RaidDetailResponseResult>({.detail = std::move(*detail)}));
}

Result<json::SDKNormalResponse> RaidBackend::PostRaidRecover(const Context& ctx,
                                                             const raid::RaidRecoverRequest& req) {
  return NormalReply(changes_.Recover(ctx, req.path, req.member_path, req.check_raid_partition));
}

Result<json::SDKNormalResponse> RaidBackend::PostRaidRemove(const Context& ctx, const raid::RaidRemoveRequest& req) {
  return NormalReply(changes_.Remove(ctx, req.path, req.member_path));
}

}  // namespace tl::service
