/*
 * Serves the guide's network pages: every request calls its facade's factory for new ports, builds
 * a use case over the reader, writer and apply ports, runs one Get or Set and returns. Reads come
 * back either wrapped by WrapResult or flattened by Coded; writes return the use case's reply as
 * it is. The factories, held constant in the back end, are the only state.
 */
#include "service/guidecore_backend.h"

#include "service/replies.h"

namespace tl::service {
namespace {

// The use case's coded read as a flat reply: the result, or the code and
// its text without one.
template <class Reply, class R>
Result<Reply> Coded(Result<guidecore::CodedResult<R>> r) {
  // A failed call passes its error through; otherwise the result, code and text move into the flat
  // reply. A code of 0 leaves success at the reply's default, so only non-zero codes are copied:
  // code 3 sets success to 3.
  if (!r) return Fail(r.error());
  Reply out;
  out.result = std::move(r->result);
  if (r->code != 0) out.success = r->code;
  out.error = std::move(r->error);
  return out;
}

}  // namespace

GuideCoreFactories DefaultGuideCoreFactories() {
  // The four network-basics facades share this one lambda, so each call to any of them builds a
  // new command runner and UCI writer; none are shared between requests.
  auto nb = [] { return guidecore::NewDefaultGuideNetworkBasicsPorts(ports::NewSystemCommandRunner(), ports::NewSystemUciWriter()); };
  return GuideCoreFactories{
      .dns_config = nb,
      .dhcp_client = nb,
      .pppoe = nb,
      .lan_setting = nb,
      .transparent_gateway =
          [] {
            // The transparent gateway has its own port set, built over the same kind of system
            // runner and writer.
            return guidecore::NewDefaultGuideTransparentGatewayPorts(ports::NewSystemCommandRunner(),
                                                                     ports::NewSystemUciWriter());
          },
  };
}

Result<guidecore::GuideDNSConfigResponse> GuideCoreBackend::GetGuideDnsConfig(const Context& ctx) {
  guidecore::GuideNetworkBasicsPorts p = f_.dns_config();
  return WrapResult<guidecore::GuideDNSConfigResponse>(
      guidecore::GuideDNSConfigService(*p.reader, *p.writer, *p.apply).Get(ctx));
}

Result<guidecore::GuideDNSConfigResponse> GuideCoreBackend::PostGuideDnsConfig(
    const Context& ctx, const guidecore::GuideDNSConfigRequest& req) {
  guidecore::GuideNetworkBasicsPorts p = f_.dns_config();
  return WrapResult<guidecore::GuideDNSConfigResponse>(
      guidecore::GuideDNSConfigService(*p.reader, *p.writer, *p.apply).Set(ctx, req));
}

Result<guidecore::GuideClientModeResponse> GuideCoreBackend::GetGuideClientMode(const Context& ctx) {
  guidecore::GuideNetworkBasicsPorts p = f_.dhcp_client();
  // Client mode's read is coded, so it goes through Coded rather than WrapResult.
  return Coded<guidecore::GuideClientModeResponse>(
      guidecore::GuideDhcpClientService(*p.reader, *p.writer, *p.apply).Get(ctx));
}

Result<json::SDKNormalResponse> GuideCoreBackend::PostGuideClientMode(const Context& ctx,
                                                                      const guidecore::GuideClientModeRequest& req) {
  guidecore::GuideNetworkBasicsPorts p = f_.dhcp_client();
  return guidecore::GuideDhcpClientService(*p.reader, *p.writer, *p.apply).Set(ctx, req);
}

Result<guidecore::GuidePppoeStatusResponse> GuideCoreBackend::GetGuidePppoe(const Context& ctx) {
  guidecore::GuideNetworkBasicsPorts p = f_.pppoe();
  return Coded<guidecore::GuidePppoeStatusResponse>(
      guidecore::GuidePPPoEService(*p.reader, *p.writer, *p.apply).Get(ctx));
}

Result<json::SDKNormalResponse> GuideCoreBackend::PostGuidePppoe(const Context& ctx,
                                                                 const guidecore::GuidePppoeRequest& req) {
  guidecore::GuideNetworkBasicsPorts p = f_.pppoe();
  // The PPPoE use case takes the request's account, LAN DHCP flag and password one by one, not the
  // request itself.
  return guidecore::GuidePPPoEService(*p.reader, *p.writer, *p.apply)
      .Set(ctx, req.account, req.enable_lan_dhcp, req.password);
}

Result<guidecore::GuideLanSettingResponse> GuideCoreBackend::GetGuideLan(const Context& ctx) {
  guidecore::GuideNetworkBasicsPorts p = f_.lan_setting();
  return WrapResult<guidecore::GuideLanSettingResponse>(
      guidecore::GuideLanSettingService(*p.reader, *p.writer, *p.apply).Get(ctx));
}

Result<json::SDKNormalResponse> GuideCoreBackend::PostGuideLan(const Context& ctx,
                                                               const guidecore::GuideLanSettingRequest& req) {
  guidecore::GuideNetworkBasicsPorts p = f_.lan_setting();
  return guidecore::GuideLanSettingService(*p.reader, *p.writer, *p.apply).Set(ctx, req);
}

Result<json::SDKNormalResponse> GuideCoreBackend::PostGuideGatewayRouter(
    const Context& ctx, const guidecore::GuideGatewayRouterRequest& req) {
  guidecore::GuideTransparentGatewayPorts p = f_.transparent_gateway();
  return guidecore::GuideTransparentGatewayService(*p.reader, *p.writer, *p.apply).Set(ctx, req);
}

}  // namespace tl::service
