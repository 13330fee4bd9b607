/*
 * Reads and writes the transparent-gateway settings through the reader, writer and apply ports.
 * Set checks the request, takes the three package locks, stages DHCP, interface, DNS and IPv6 in
 * that order, then commits, and reverts everything staged on any failure.
 */
#include "modules/guidecore/transparent_gateway.h"

#include "core/text.h"

namespace tl::guidecore {

Result<GuideGatewayRouterRequest> GuideTransparentGatewayService::Get(const Context& ctx) {
  GuideTransparentGatewaySnapshot s = reader_.ReadTransparentGateway(ctx);
  // dhcp6c and enable_nat are always false.
  return GuideGatewayRouterRequest{.dhcp6c = false,
                                   .enable_dhcp = s.enable_dhcp,
                                   .enable_nat = false,
                                   .gateway = s.gateway,
                                   .static_dns_ip = s.static_dns_ip,
                                   .static_lan_ip = s.static_lan_ip,
                                   .subnet_mask = s.subnet_mask};
}

Result<json::SDKNormalResponse> GuideTransparentGatewayService::Set(const Context& ctx,
                                                                    const GuideGatewayRouterRequest& req) {
  // All four texts are required; a control byte in the gateway or the DNS server gets the same
  // reply.
  if (req.static_dns_ip.empty() || req.static_lan_ip.empty() || req.subnet_mask.empty() || req.gateway.empty()) {
    return Fail("missing params");
  }
  // Stored as they come (the address and mask are checked as such later).
  if (HasControlByte(req.gateway) || HasControlByte(req.static_dns_ip)) return Fail("missing params");
  // Held until return, so the commit or the revert happens under the lock.
  ports::PackageLock held = writer_.Lock({"dhcp", "firewall", "network"});
  // Each step runs only while the previous one succeeded, so the first failure skips the rest.
  Status s = writer_.SetDHCP(ctx, req.enable_dhcp);
  if (s) s = writer_.SetInterface(ctx, req.static_lan_ip, req.subnet_mask, req.gateway);
  if (s) s = writer_.SetDNS(ctx, req.static_dns_ip);
  if (s) s = writer_.SetLan6(ctx, req.dhcp6c);
  if (s) {
    std::vector<std::string> packages;
    // firewall is committed only when SetNat reports the lan zone.
    if (writer_.SetNat(ctx, req.enable_nat)) packages.push_back("firewall");
    packages.push_back("dhcp");
    packages.push_back("network");
    s = apply_.Apply(ctx, packages);
  }
  // Any failure, including the commit, takes back every staged line.
  if (!s) {
    writer_.Revert(ctx);
    return Fail(s.error());
  }
  // Success carries kCodeOK, and the text fields are empty.
  return json::SDKNormalResponse{.detail = "", .error = "", .scope = "", .success = json::kCodeOK};
}

}  // namespace tl::guidecore
