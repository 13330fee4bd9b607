// The RAID area's Backend: the operations its routes call, over decoded
// requests. service/raid_backend.h implements it.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/raid/records.h"

namespace tl::raid {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<RaidCreateListResponse> GetRaidCreateList(const Context& ctx) = 0;
  virtual Result<RaidListResponse> GetRaidList(const Context& ctx) = 0;
  // Add ignores "checkRaidPartition".
  virtual Result<json::SDKNormalResponse> PostRaidAdd(const Context& ctx, const RaidRecoverRequest& req) = 0;
  // The request body is not read.
  virtual Result<json::SDKNormalResponse> PostRaidAutoFix(const Context& ctx) = 0;
  // The new array, formatted: the partition format's reply.
  virtual Result<RaidCreateResponse> PostRaidCreate(const Context& ctx, const RaidCreateRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostRaidDelete(const Context& ctx, const RaidDeleteRequest& req) = 0;
  virtual Result<RaidDetailResponse> PostRaidDetail(const Context& ctx, const RaidDetailRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostRaidRecover(const Context& ctx, const RaidRecoverRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostRaidRemove(const Context& ctx, const RaidRemoveRequest& req) = 0;
};

}  // namespace tl::raid
