// The router context probe's default ports: ubus, the configuration
// directory and the init script.
#include "dhcp/router_context.h"
#include "exec/ubus.h"
#include "ports/command_runner.h"
#include "uci/uci.h"

namespace tl::dhcp {

RouterContextProbePorts DefaultRouterContextProbePorts() {
  return RouterContextProbePorts{
      .ubus_output = [](const Context& ctx, std::string_view call) { return exec::UbusOutput(ctx, call); },
      .config_dir = uci::ConfigDir(),
      .dnsmasq_running =
          [runner = ports::NewSystemCommandRunner()](const Context& ctx) { return dnsmasqRunningCheck(*runner, ctx); },
  };
}

}  // namespace tl::dhcp
