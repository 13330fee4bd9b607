// The guide's network pages over their use cases. Each request gets fresh
// ports from its facade's factory and a fresh use case over them; nothing
// outlives the request.
#pragma once

#include <functional>
#include <memory>

#include "modules/guidecore/backend.h"
#include "modules/guidecore/network_basics.h"
#include "modules/guidecore/transparent_gateway.h"

namespace tl::service {

// One factory per facade, called anew for every request; tests put ports of
// their own in place.
struct GuideCoreFactories {
  std::function<guidecore::GuideNetworkBasicsPorts()> dns_config;
  std::function<guidecore::GuideNetworkBasicsPorts()> dhcp_client;
  std::function<guidecore::GuideNetworkBasicsPorts()> pppoe;
  std::function<guidecore::GuideNetworkBasicsPorts()> lan_setting;
  std::function<guidecore::GuideTransparentGatewayPorts()> transparent_gateway;
};
// The router's own: the default ports over the system runner and UCI writer.
GuideCoreFactories DefaultGuideCoreFactories();

class GuideCoreBackend final : public guidecore::Backend {
 public:
  explicit GuideCoreBackend(GuideCoreFactories f) : f_(std::move(f)) {}

  Result<guidecore::GuideClientModeResponse> GetGuideClientMode(const Context& ctx) override;
  Result<guidecore::GuideDNSConfigResponse> GetGuideDnsConfig(const Context& ctx) override;
  Result<guidecore::GuideLanSettingResponse> GetGuideLan(const Context& ctx) override;
  Result<guidecore::GuidePppoeStatusResponse> GetGuidePppoe(const Context& ctx) override;
  Result<json::SDKNormalResponse> PostGuideClientMode(const Context& ctx,
                                                      const guidecore::GuideClientModeRequest& req) override;
  Result<guidecore::GuideDNSConfigResponse> PostGuideDnsConfig(const Context& ctx,
                                                               const guidecore::GuideDNSConfigRequest& req) override;
  Result<json::SDKNormalResponse> PostGuideGatewayRouter(const Context& ctx,
                                                         const guidecore::GuideGatewayRouterRequest& req) override;
  Result<json::SDKNormalResponse> PostGuideLan(const Context& ctx, const guidecore::GuideLanSettingRequest& req) override;
  Result<json::SDKNormalResponse> PostGuidePppoe(const Context& ctx, const guidecore::GuidePppoeRequest& req) override;

 private:
  const GuideCoreFactories f_;
};

}  // namespace tl::service
