// The default steps of the device network policy writer: the dnsmasq write
// rule of dhcp/ on the system's configuration directory, with the system's
// command runner.
#include "core/no_destroy.h"
#include "devicepolicy/network_policy_writer.h"
#include "ports/command_runner.h"
#include "uci/uci.h"

namespace tl::devicepolicy {
namespace {

ports::CommandRunner& SystemRunner() {
  static NoDestroy<std::shared_ptr<ports::CommandRunner>> runner{ports::NewSystemCommandRunner()};
  return *runner.value;
}

}  // namespace

Replaceable<Status(const Context&, const dhcp::StaticAssignmentWriteInput&)> networkPolicyPreflight(
    [](const Context& ctx, const dhcp::StaticAssignmentWriteInput& in) {
      return dhcp::preflightStaticAssignment(ctx, SystemRunner(), in);
    });

Replaceable<Result<dhcp::DhcpSnapshot>()> networkPolicySnapshot([] { return dhcp::snapshotDhcpConfig(uci::ConfigDir()); });

Replaceable<Status(const groupBatchNetworkChange&)> networkPolicyWriteConfig(
    [](const groupBatchNetworkChange& change) { return mutateDeviceNetworkPolicyConfigAt(uci::ConfigDir(), change); });

Replaceable<Status(const Context&)> networkPolicyReload(
    [](const Context& ctx) { return dhcp::reloadAndVerifyDnsmasq(ctx, SystemRunner()); });

Replaceable<Status(const Context&, const dhcp::DhcpSnapshot&)> networkPolicyRestore(
    [](const Context& ctx, const dhcp::DhcpSnapshot& snap) {
      return dhcp::restoreDhcpConfig(ctx, SystemRunner(), uci::ConfigDir(), snap);
    });

}  // namespace tl::devicepolicy
