// Transparent-gateway mode: the router joins an existing network through its
// LAN (fixed address, the main router as gateway, one DNS server), optionally
// serving DHCP, masquerading and taking an IPv6 address by DHCPv6 there. The
// guide sets it; the command line reads and sets it (cli_compat.h).
//
//   GuideTransparentGatewayService tg(reader, writer, apply);
//   Result<json::SDKNormalResponse> r = tg.Set(ctx, req);  // {"success":0}
//
// The write holds the dhcp, firewall and network locks from its first step to
// its commit or revert; a failure after staging takes every staged line back.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/guidecore/network_basics.h"
#include "modules/guidecore/records.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"

namespace tl::guidecore {

struct GuideTransparentGatewaySnapshot {
  std::string static_lan_ip, subnet_mask, gateway, static_dns_ip;
  bool enable_dhcp = false;
};

class GuideTransparentGatewayReader {
 public:
  virtual ~GuideTransparentGatewayReader() = default;
  virtual GuideTransparentGatewaySnapshot ReadTransparentGateway(const Context& ctx) = 0;
};

class GuideTransparentGatewayWriter {
 public:
  virtual ~GuideTransparentGatewayWriter() = default;
  virtual ports::PackageLock Lock(std::vector<std::string_view> packages) = 0;
  // on: the default pool (100, 150, 12h) served; off: the DHCP server ignored.
  virtual Status SetDHCP(const Context& ctx, bool on) = 0;
  // The LAN's one DNS server.
  virtual Status SetDNS(const Context& ctx, const std::string& server) = 0;
  // The LAN static with this address, mask and gateway.
  virtual Status SetInterface(const Context& ctx, const std::string& lan_ip, const std::string& mask,
                              const std::string& gateway) = 0;
  // network.lan6 (DHCPv6 on @lan) made, or deleted.
  virtual Status SetLan6(const Context& ctx, bool on) = 0;
  // Whether the zone named "lan" exists (masq set only then).
  virtual bool SetNat(const Context& ctx, bool on) = 0;
  virtual void Revert(const Context& ctx) = 0;
};

class GuideTransparentGatewayApply {
 public:
  virtual ~GuideTransparentGatewayApply() = default;
  virtual Status Apply(const Context& ctx, const std::vector<std::string>& packages) = 0;
};

class GuideTransparentGatewayService
    : UseCasePorts<GuideTransparentGatewayReader, GuideTransparentGatewayWriter, GuideTransparentGatewayApply> {
 public:
  using UseCasePorts::UseCasePorts;
  // The LAN address, mask, gateway, last DNS server and DHCP state; dhcp6c
  // and enableNat are not read back. Never fails.
  Result<GuideGatewayRouterRequest> Get(const Context& ctx);
  Result<json::SDKNormalResponse> Set(const Context& ctx, const GuideGatewayRouterRequest& req);

};

using GuideTransparentGatewayPorts =
    PortSet<GuideTransparentGatewayReader, GuideTransparentGatewayWriter, GuideTransparentGatewayApply>;
GuideTransparentGatewayPorts NewDefaultGuideTransparentGatewayPorts(std::shared_ptr<ports::CommandRunner> runner,
                                                                    std::shared_ptr<ports::UciWriter> uci);

}  // namespace tl::guidecore
