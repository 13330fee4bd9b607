// The sharing area's Backend: the operations its routes call, over decoded
// requests. service/share_backend.h implements it.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "modules/share/records.h"

namespace tl::share {

// An abstract interface for the sharing area's operations: the routes call it with requests that
// are already decoded, and it returns reply records. Every operation takes the request Context,
// and any failure comes back as the Result's error rather than being thrown. The four getters
// return full response records. Each Post operation takes one request record and returns an
// SDKNormalResponse. Update reuses the create record: PostShareServiceUpdate takes a
// ShareServiceCreateRequest and PostShareUserUpdate takes a ShareUserCreateRequest. The virtual
// destructor lets an implementation be deleted through this base.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<ShareProtocolSambaResponse> GetShareSambaConfig(const Context& ctx) = 0;
  virtual Result<ShareServiceListResponse> GetShareServiceList(const Context& ctx) = 0;
  virtual Result<ShareUserListResponse> GetShareUserList(const Context& ctx) = 0;
  virtual Result<ShareProtocolWebdavResponse> GetShareWebdavConfig(const Context& ctx) = 0;
  virtual Result<json::SDKNormalResponse> PostShareSambaConfig(const Context& ctx,
                                                               const ShareProtocolSambaConfig& req) = 0;
  virtual Result<json::SDKNormalResponse> PostShareServiceCreate(const Context& ctx,
                                                                 const ShareServiceCreateRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostShareServiceDelete(const Context& ctx,
                                                                 const ShareServicDeleteRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostShareServiceUpdate(const Context& ctx,
                                                                 const ShareServiceCreateRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostShareUserCreate(const Context& ctx,
                                                              const ShareUserCreateRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostShareUserDelete(const Context& ctx,
                                                              const ShareUserDeleteRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostShareUserUpdate(const Context& ctx,
                                                              const ShareUserCreateRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostShareWebdavConfig(const Context& ctx,
                                                                const ShareProtocolWebdavConfig& req) = 0;
};

}  // namespace tl::share
