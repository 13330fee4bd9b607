/*
 * Runs the guide's operations outside the server: each function builds its ports or system readers
 * on the spot, hands them to a use case or a netbasics routine, and drops them when it returns, so
 * nothing carries over from one call to the next.
 */
#include "service/guide_cli_compat.h"

#include "netbasics/uci_routines.h"
#include "service/guidecore_backend.h"
#include "service/replies.h"

namespace tl::service {

Status LanSetting(const Context& ctx, const std::string& ip, const std::string& mask, bool keep_proto) {
  std::shared_ptr<ports::CommandRunner> runner = ports::NewSystemCommandRunner();
  std::shared_ptr<ports::UciWriter> uci = ports::NewSystemUciWriter();
  std::shared_ptr<netbasics::ConfigReader> reader = netbasics::NewSystemConfigReader();
  // The Env holds references to the three objects, so the shared pointers above must live until
  // the call returns, which they do as locals of this function.
  return netbasics::LanSetting(ctx, netbasics::Env{.runner = *runner, .uci = *uci, .reader = *reader}, ip, mask,
                               keep_proto);
}

Result<models::GuideLanSettingResponse> GuideGetLanSetting(const Context& ctx) {
  guidecore::GuideNetworkBasicsPorts p = DefaultGuideCoreFactories().lan_setting();
  return WrapResult<models::GuideLanSettingResponse>(
      guidecore::GuideLanSettingService(*p.reader, *p.writer, *p.apply).Get(ctx));
}

Result<models::GuideGatewayRouterRequest> GuideGetTransparentGateway() {
  guidecore::GuideTransparentGatewayPorts p = DefaultGuideCoreFactories().transparent_gateway();
  // Takes no context of its own, so the read runs under Context::Background rather than a caller's
  // context.
  return guidecore::GuideTransparentGatewayService(*p.reader, *p.writer, *p.apply).Get(Context::Background());
}

Result<json::SDKNormalResponse> SetTransparentGateway(const Context& ctx,
                                                      const models::GuideGatewayRouterRequest& req) {
  guidecore::GuideTransparentGatewayPorts p = DefaultGuideCoreFactories().transparent_gateway();
  return guidecore::GuideTransparentGatewayService(*p.reader, *p.writer, *p.apply).Set(ctx, req);
}

// A new system reader is made for this one check and released when it returns.
bool IsWanPresent() { return netbasics::IsWanPresent(*netbasics::NewSystemConfigReader()); }

}  // namespace tl::service
