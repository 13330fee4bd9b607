/*
 * Serves the guide's DDNS and remote-access requests: each method calls the ports factory once,
 * builds the status, DDNS or Remvix use case over the ports it needs, runs one call and lets the
 * ports go when it returns.
 */
#include "service/guideddns_backend.h"

#include "service/replies.h"

namespace tl::service {

Result<guideddns::GuideDdnsResponse> GuideDDNSBackend::GetGuideDdns(const Context& ctx) {
  guideddns::GuideDDNSPorts p = ports_();
  return WrapResult<guideddns::GuideDdnsResponse>(guideddns::GuideDDNSStatusService(*p.status).Get(ctx));
}

Result<guideddns::GuideRemvixConfigResponse> GuideDDNSBackend::GetGuideRemvixConfig(const Context& ctx) {
  guideddns::GuideDDNSPorts p = ports_();
  return WrapResult<guideddns::GuideRemvixConfigResponse>(
      guideddns::GuideDDNSStatusService(*p.status).GetRemvixConfig(ctx));
}

Result<json::SDKNormalResponse> GuideDDNSBackend::PostGuideDdns(const Context& ctx, const std::string& session_id,
                                                                const guideddns::GuideDdnsRequest& req) {
  guideddns::GuideDDNSPorts p = ports_();
  // The update also takes the current DDNS settings from CurrentDdnsSettings at call time, and
  // gets the session id and the request's fields one by one.
  return guideddns::GuideDDNSService(*p.reader, *p.writer, guideddns::CurrentDdnsSettings())
      .Update(ctx, session_id, req.domain, req.ip_version, req.password, req.service_name, req.user_name);
}

Result<json::SDKNormalResponse> GuideDDNSBackend::PostGuideRemvix(const Context& ctx,
                                                                  const guideddns::GuideRemvixRequest& req) {
  guideddns::GuideDDNSPorts p = ports_();
  return guideddns::GuideRemvixService(*p.writer).Enable(ctx, req.token);
}

Result<json::SDKNormalResponse> GuideDDNSBackend::PostGuideRemvixAddress(
    const Context& ctx, const guideddns::GuideRemvixAddressRequest& req) {
  guideddns::GuideDDNSPorts p = ports_();
  // Only the writer port is used here; the address goes in as the request gives it.
  return guideddns::GuideRemvixService(*p.writer).UpdateAddress(ctx, req.address);
}

}  // namespace tl::service
