// The router's side of the gateway policy store: its default steps and
// collaborators (kept apart so the store's logic is tested against doubles).
#include "devices/lan_prefixes.h"
#include "dhcp/dhcp_config_store.h"
#include "gateway/gateway_store.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"

namespace tl::gateway {

Replaceable<Result<dhcp::DhcpSnapshot>(const std::string&)> snapshotGatewayDhcpConfig(dhcp::snapshotDhcpConfig);

Replaceable<Status(const std::string&, const gatewayPolicyExecutionPlan&)> writeGatewayPolicyConfig(
    mutateGatewayPolicyConfigAt);

Replaceable<Status(const Context&, ports::CommandRunner&)> reloadGatewayDnsmasq(
    [](const Context& ctx, ports::CommandRunner& runner) { return dhcp::reloadAndVerifyDnsmasq(ctx, runner); });

Replaceable<Status(const Context&, ports::CommandRunner&, const std::string&, const dhcp::DhcpSnapshot&)>
    restoreGatewayDhcpConfig([](const Context& ctx, ports::CommandRunner& runner, const std::string& dir,
                                const dhcp::DhcpSnapshot& snap) {
      return dhcp::restoreDhcpConfig(ctx, runner, dir, snap);
    });

// `ip` started directly, bound to the request; a failing command means no
// neighbour is known to be down.
Replaceable<std::set<std::string>(const Context&, ports::CommandRunner&)> readFailedIPv4Neighbors(
    [](const Context& ctx, ports::CommandRunner& runner) {
      ports::CommandResult r = runner.Run(ctx, {"ip", "-4", "neigh", "show"});
      if (!r.status) return std::set<std::string>{};
      return parseFailedIPv4Neighbors(r.out);
    });

Replaceable<std::optional<net::IPAddress>(std::string_view)> parseGatewayIPv4Address(net::ParseIPAddress);

GatewayPolicyStoreDeps DefaultGatewayPolicyStoreDeps(policystore::JsonDeviceGroupStore* groups) {
  std::shared_ptr<ports::UciWriter> uci = ports::NewSystemUciWriter();
  std::shared_ptr<ports::CommandRunner> runner = ports::NewSystemCommandRunner();
  return {.lan_status = dhcp::NewLanStatusReader(),
          .dhcp = dhcp::NewDhcpConfigStore(uci, runner),
          .groups = groups,
          .uci = uci,
          .runner = runner,
          .lan_prefixes = devices::ReadSystemLANPrefixes};
}

}  // namespace tl::gateway
