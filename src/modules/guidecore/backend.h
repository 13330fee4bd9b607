// The guide's network pages' Backend: one operation per route, over decoded
// requests. service/guidecore_backend.h implements it.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/guidecore/records.h"

namespace tl::guidecore {

class Backend {
 public:
  virtual ~Backend() = default;
  // A missing WAN is a normal reply: {"error":"WAN not exists","success":-1011}.
  virtual Result<GuideClientModeResponse> GetGuideClientMode(const Context& ctx) = 0;
  virtual Result<GuideDNSConfigResponse> GetGuideDnsConfig(const Context& ctx) = 0;
  virtual Result<GuideLanSettingResponse> GetGuideLan(const Context& ctx) = 0;
  virtual Result<GuidePppoeStatusResponse> GetGuidePppoe(const Context& ctx) = 0;
  virtual Result<json::SDKNormalResponse> PostGuideClientMode(const Context& ctx, const GuideClientModeRequest& req) = 0;
  virtual Result<GuideDNSConfigResponse> PostGuideDnsConfig(const Context& ctx, const GuideDNSConfigRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostGuideGatewayRouter(const Context& ctx,
                                                                 const GuideGatewayRouterRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostGuideLan(const Context& ctx, const GuideLanSettingRequest& req) = 0;
  virtual Result<json::SDKNormalResponse> PostGuidePppoe(const Context& ctx, const GuidePppoeRequest& req) = 0;
};

}  // namespace tl::guidecore
