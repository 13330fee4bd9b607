// The default device network policy writer: the dnsmasq dry run and the
// dnsmasq write rule of dhcp/ through the system's command runner.
#include "devicepolicy/network_policy_writer.h"
#include "ports/command_runner.h"

namespace tl::devicepolicy {

std::shared_ptr<deviceNetworkPolicyWriter> NewSystemDeviceNetworkPolicyWriter() {
  std::shared_ptr<ports::CommandRunner> runner = ports::NewSystemCommandRunner();
  return std::make_shared<defaultDeviceNetworkPolicyWriter>(runner, dhcp::NewSystemDhcpWritePort(runner));
}

}  // namespace tl::devicepolicy
