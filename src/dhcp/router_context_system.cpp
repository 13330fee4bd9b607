// The router context probe's default ports: ubus, the configuration
// directory and the init script.
#include "dhcp/router_context.h"
#include "exec/ubus.h"
#include "net/interfaces.h"
#include "ports/command_runner.h"
#include "uci/uci.h"

namespace tl::dhcp {

RouterContextProbePorts DefaultRouterContextProbePorts() {
  return RouterContextProbePorts{
      // The LAN status answer of a request that already asked for it (the
      // probe asks nothing else of ubus, and only reads).
      .ubus_output =
          [](const Context& ctx, std::string_view call) {
            if (call == "network.interface.lan status") return net::ubusLanStatusText(ctx);
            return exec::UbusOutput(ctx, call);
          },
      .config_dir = uci::ConfigDir(),
      .dnsmasq_running =
          [runner = ports::NewSystemCommandRunner()](const Context& ctx) { return dnsmasqRunningCheck(*runner, ctx); },
  };
}

}  // namespace tl::dhcp
