// The default device network policy writer: the dnsmasq dry run and the
// dnsmasq write rule of dhcp/ through the system's command runner.
#include "devicepolicy/network_policy_writer.h"
#include "ports/command_runner.h"

namespace tl::devicepolicy {

std::shared_ptr<deviceNetworkPolicyWriter> NewSystemDeviceNetworkPolicyWriter(
    std::shared_ptr<dhcp::DhcpWritePort> dhcp_write) {
  std::shared_ptr<ports::CommandRunner> runner = ports::NewSystemCommandRunner();
  if (!dhcp_write) dhcp_write = dhcp::NewSystemDhcpWritePort(runner);
  return std::make_shared<defaultDeviceNetworkPolicyWriter>(std::move(runner), std::move(dhcp_write));
}

}  // namespace tl::devicepolicy
