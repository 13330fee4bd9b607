// The guide's DDNS and remote-access operations: fresh ports from the
// factory and a fresh use case for every request.
#pragma once

#include <functional>

#include "modules/guideddns/backend.h"
#include "modules/guideddns/ddns.h"

namespace tl::service {

using GuideDDNSPortsFactory = std::function<guideddns::GuideDDNSPorts()>;

class GuideDDNSBackend final : public guideddns::Backend {
 public:
  // Defaults to NewDefaultGuideDDNSPorts; any other factory of the same signature can be passed
  // instead. The factory runs once per request, so whatever it returns lives only for that
  // request.
  explicit GuideDDNSBackend(GuideDDNSPortsFactory ports = guideddns::NewDefaultGuideDDNSPorts)
      : ports_(std::move(ports)) {}
  // Reads use only the status port of the ports made.
  Result<guideddns::GuideDdnsResponse> GetGuideDdns(const Context& ctx) override;
  Result<guideddns::GuideRemvixConfigResponse> GetGuideRemvixConfig(const Context& ctx) override;
  Result<json::SDKNormalResponse> PostGuideDdns(const Context& ctx, const std::string& session_id,
                                                const guideddns::GuideDdnsRequest& req) override;
  Result<json::SDKNormalResponse> PostGuideRemvix(const Context& ctx, const guideddns::GuideRemvixRequest& req) override;
  Result<json::SDKNormalResponse> PostGuideRemvixAddress(const Context& ctx,
                                                         const guideddns::GuideRemvixAddressRequest& req) override;

 private:
  // Set at construction and never replaced; every method calls it anew.
  GuideDDNSPortsFactory ports_;
};

}  // namespace tl::service
