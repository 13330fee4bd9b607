// The guide's DDNS and remote-access Backend: one operation per route.
// service/guideddns_backend.h implements it.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/guideddns/records.h"

namespace tl::guideddns {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<GuideDdnsResponse> GetGuideDdns(const Context& ctx) = 0;
  virtual Result<GuideRemvixConfigResponse> GetGuideRemvixConfig(const Context& ctx) = 0;
  // session_id: the request's first "sysauth" cookie ("" when there is none).
  virtual Result<json::SDKNormalResponse> PostGuideDdns(const Context& ctx, const std::string& session_id,
                                                        const GuideDdnsRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostGuideRemvix(const Context& ctx, const GuideRemvixRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostGuideRemvixAddress(const Context& ctx,
                                                                 const GuideRemvixAddressRequest& req) = 0;
};

}  // namespace tl::guideddns
