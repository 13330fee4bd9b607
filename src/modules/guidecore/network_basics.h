// The guide's WAN, DNS and LAN pages: four use cases over three ports (a
// reader of committed settings, a writer that stages `uci` lines, the apply
// step that commits and announces packages). Each is built for one request
// and dropped.
//
//   GuideLanSettingService lan(reader, writer, apply);
//   Result<json::SDKNormalResponse> r = lan.Set(ctx, req);  // {"success":0}
//
// A write holds the locks of the packages it may stage into from before its
// first decision on the configuration to its last commit or revert, and a
// write that fails after staging takes its lines back (Writer::Revert), so
// nothing of it stays behind for another writer's commit.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/guidecore/records.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"

namespace tl::guidecore {

struct GuideDefaultOutboundInterfaceSnapshot {
  std::string interface_name;
  std::string device_name;
  std::string proto;
};
struct GuideDNSConfigSnapshot {
  std::string interface_name;
  std::string dns_proto;  // "manual" or "auto"
  std::vector<std::string> manual_dns_ip;
};
struct GuideWANConfigSnapshot {
  bool exists = false;
  std::string wan_proto, static_ip, subnet_mask, gateway, dns_proto;
  std::vector<std::string> manual_dns_ip;
  std::string pppoe_account;
};
struct GuideWANRuntimeSnapshot {
  std::string static_ip, subnet_mask, gateway;
};
struct GuideLANConfigSnapshot {
  std::string lan_ip, net_mask;
  bool enable_dhcp = false;
  std::string dhcp_start, dhcp_end;
};

class GuideNetworkBasicsReader {
 public:
  virtual ~GuideNetworkBasicsReader() = default;
  virtual Result<GuideDNSConfigSnapshot> ReadDNSConfig(const Context& ctx) = 0;
  // The first interface with a default route; without one "wan" on "eth0"
  // with no protocol.
  virtual Result<GuideDefaultOutboundInterfaceSnapshot> ReadDefaultOutboundInterface(const Context& ctx) = 0;
  virtual GuideLANConfigSnapshot ReadLANConfig(const Context& ctx) = 0;
  virtual GuideWANConfigSnapshot ReadWANConfig(const Context& ctx) = 0;
  // The interface's live address, mask and default gateway.
  virtual Result<GuideWANRuntimeSnapshot> ReadWANRuntime(const Context& ctx, const std::string& name) = 0;
};

class GuideNetworkBasicsWriter {
 public:
  virtual ~GuideNetworkBasicsWriter() = default;
  // The packages' locks, taken together in the lock order.
  virtual ports::PackageLock Lock(std::vector<std::string_view> packages) = 0;
  virtual Status SetDNSConfig(const Context& ctx, const std::string& iface, const std::string& dns_proto,
                              const std::vector<std::string>& servers) = 0;
  // Stages the pool (when enable_dhcp), changes the LAN address (committing
  // network itself), turns the DHCP server on; the packages still to apply.
  virtual Result<std::vector<std::string>> SetLANConfig(const Context& ctx, const std::string& lan_ip,
                                                        const std::string& net_mask, bool enable_dhcp,
                                                        const std::string& dhcp_start,
                                                        const std::string& dhcp_end) = 0;
  virtual Status SetPPPoE(const Context& ctx, const std::string& account, const std::string& password) = 0;
  virtual Status SetWANInterfaceMode(const Context& ctx, const std::string& iface, const std::string& wan_proto,
                                     const std::string& static_ip, const std::string& subnet_mask,
                                     const std::string& gateway) = 0;
  // network.lan6 gone (the transparent gateway's IPv6 client).
  virtual Status DeleteLan6(const Context& ctx) = 0;
  // Whether the zone named "lan" exists (masq set only then).
  virtual bool SetLanMasq(const Context& ctx, bool on) = 0;
  virtual void EnableLanDHCPServer(const Context& ctx) = 0;
  // Takes back every line this writer staged.
  virtual void Revert(const Context& ctx) = 0;
};

class GuideNetworkBasicsApply {
 public:
  virtual ~GuideNetworkBasicsApply() = default;
  // Commit and change event of each package in order.
  virtual Status Apply(const Context& ctx, const std::vector<std::string>& packages) = 0;
};

// What a use case works over: its three ports, owned by the caller.
template <class Reader, class Writer, class Apply>
class UseCasePorts {
 public:
  UseCasePorts(Reader& r, Writer& w, Apply& a) : reader_(r), writer_(w), apply_(a) {}

 protected:
  Reader& reader_;
  Writer& writer_;
  Apply& apply_;
};

// One request's default ports.
template <class Reader, class Writer, class Apply>
struct PortSet {
  std::unique_ptr<Reader> reader;
  std::unique_ptr<Writer> writer;
  std::unique_ptr<Apply> apply;
};

using NetworkBasicsUseCase = UseCasePorts<GuideNetworkBasicsReader, GuideNetworkBasicsWriter, GuideNetworkBasicsApply>;

class GuideDNSConfigService : NetworkBasicsUseCase {
 public:
  using UseCasePorts::UseCasePorts;
  Result<GuideDNSConfigResponseResult> Get(const Context& ctx);
  // Always written to the outbound interface; the request's interfaceName is
  // not used.
  Result<GuideDNSConfigResponseResult> Set(const Context& ctx, const GuideDNSConfigRequest& req);

};

class GuideDhcpClientService : NetworkBasicsUseCase {
 public:
  using UseCasePorts::UseCasePorts;
  // -1011 "WAN not exists" without a WAN.
  Result<CodedResult<GuideClientModeResponseResult>> Get(const Context& ctx);
  Result<json::SDKNormalResponse> Set(const Context& ctx, const GuideClientModeRequest& req);

};

class GuidePPPoEService : NetworkBasicsUseCase {
 public:
  using UseCasePorts::UseCasePorts;
  Result<CodedResult<GuidePppoeStatusResponseResult>> Get(const Context& ctx);
  // {"success":null} on success.
  Result<json::SDKNormalResponse> Set(const Context& ctx, const std::string& account, bool enable_lan_dhcp,
                                      const std::string& password);

};

class GuideLanSettingService : NetworkBasicsUseCase {
 public:
  using UseCasePorts::UseCasePorts;
  Result<GuideLanSettingResponseResult> Get(const Context& ctx);
  Result<json::SDKNormalResponse> Set(const Context& ctx, const GuideLanSettingRequest& req);

};

// The three default ports of one request: committed reads through the UCI
// tree, staged writes through the runner's shell batches, apply through the
// writer's commit. They share the request's staged paths.
using GuideNetworkBasicsPorts = PortSet<GuideNetworkBasicsReader, GuideNetworkBasicsWriter, GuideNetworkBasicsApply>;
GuideNetworkBasicsPorts NewDefaultGuideNetworkBasicsPorts(std::shared_ptr<ports::CommandRunner> runner,
                                                          std::shared_ptr<ports::UciWriter> uci);

}  // namespace tl::guidecore
