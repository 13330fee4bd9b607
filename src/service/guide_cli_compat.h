// The guide's operations the command line and the console call without
// `serve`: each builds its use case over the router's own ports.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "models/guide.h"

namespace tl::service {

// The LAN address change of `lan` and the console (keep_proto false there).
Status LanSetting(const Context& ctx, const std::string& ip, const std::string& mask, bool keep_proto);
// The LAN page's read in its reply; `showLanIP` prints its address.
Result<models::GuideLanSettingResponse> GuideGetLanSetting(const Context& ctx);
// The transparent-gateway settings read back (never fails).
Result<models::GuideGatewayRouterRequest> GuideGetTransparentGateway();
Result<json::SDKNormalResponse> SetTransparentGateway(const Context& ctx, const models::GuideGatewayRouterRequest& req);
// Whether network.wan has a protocol (the console's WAN entry).
bool IsWanPresent();

}  // namespace tl::service
