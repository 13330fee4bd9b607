// The router's side of the gateway policy store: its default collaborators
// (kept apart so the store's logic is tested against doubles).
#include "devices/lan_prefixes.h"
#include "dhcp/dhcp_config_store.h"
#include "gateway/gateway_store.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"

namespace tl::gateway {

// `ip` started directly, bound to the request.
std::set<std::string> readFailedIPv4Neighbors(const Context& ctx, ports::CommandRunner& runner) {
  ports::CommandResult r = runner.Run(ctx, {"ip", "-4", "neigh", "show"});
  if (!r.status) return {};
  return parseFailedIPv4Neighbors(r.out);
}

GatewayPolicyStoreDeps DefaultGatewayPolicyStoreDeps(policystore::JsonDeviceGroupStore* groups,
                                                     std::shared_ptr<dhcp::DhcpWritePort> dhcp_write) {
  std::shared_ptr<ports::UciWriter> uci = ports::NewSystemUciWriter();
  std::shared_ptr<ports::CommandRunner> runner = ports::NewSystemCommandRunner();
  return {.lan_status = dhcp::NewLanStatusReader(),
          .dhcp = dhcp::NewDhcpConfigStore(uci, runner),
          .groups = groups,
          .uci = uci,
          .runner = runner,
          .dhcp_write = dhcp_write ? std::move(dhcp_write) : dhcp::NewSystemDhcpWritePort(runner),
          .lan_prefixes = devices::ReadSystemLANPrefixes};
}

}  // namespace tl::gateway
