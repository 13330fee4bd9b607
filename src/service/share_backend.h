// The sharing area's operations: a stateless adapter over the sharing use
// cases. Every call builds its use-case service afresh over the stores the
// factory hands out, calls it, and wraps its result in the area's reply; a
// write answers {"success":0}.
#pragma once

#include "modules/share/backend.h"
#include "modules/share/stores.h"

namespace tl::service {

class ShareBackend final : public share::Backend {
 public:
  explicit ShareBackend(share::ShareStoresFactory stores) : stores_(std::move(stores)) {}
  // The router's own stores over the default UCI writer.
  ShareBackend();

  Result<share::ShareProtocolSambaResponse> GetShareSambaConfig(const Context& ctx) override;
  Result<share::ShareServiceListResponse> GetShareServiceList(const Context& ctx) override;
  Result<share::ShareUserListResponse> GetShareUserList(const Context& ctx) override;
  Result<share::ShareProtocolWebdavResponse> GetShareWebdavConfig(const Context& ctx) override;
  Result<json::SDKNormalResponse> PostShareSambaConfig(const Context& ctx,
                                                       const share::ShareProtocolSambaConfig& req) override;
  Result<json::SDKNormalResponse> PostShareServiceCreate(const Context& ctx,
                                                         const share::ShareServiceCreateRequest& req) override;
  Result<json::SDKNormalResponse> PostShareServiceDelete(const Context& ctx,
                                                         const share::ShareServicDeleteRequest& req) override;
  Result<json::SDKNormalResponse> PostShareServiceUpdate(const Context& ctx,
                                                         const share::ShareServiceCreateRequest& req) override;
  Result<json::SDKNormalResponse> PostShareUserCreate(const Context& ctx,
                                                      const share::ShareUserCreateRequest& req) override;
  Result<json::SDKNormalResponse> PostShareUserDelete(const Context& ctx,
                                                      const share::ShareUserDeleteRequest& req) override;
  Result<json::SDKNormalResponse> PostShareUserUpdate(const Context& ctx,
                                                      const share::ShareUserCreateRequest& req) override;
  Result<json::SDKNormalResponse> PostShareWebdavConfig(const Context& ctx,
                                                        const share::ShareProtocolWebdavConfig& req) override;

 private:
  const share::ShareStoresFactory stores_;
};

}  // namespace tl::service
