// The recovery controller's reach into the router.
#include "dhns/client.h"
#include "dhns/recovery.h"
#include "exec/ubus.h"
#include "json/record.h"
#include "net/ip.h"
#include "uci/uci.h"

namespace tl::dhns {

// Wires each recovery hook to the live router: exec batches, the system UCI writer, a network
// config reload whose result is dropped, the process-tree reader and interface queries;
// dial_timeout is used only by the network check.
RecoverySystem SystemRecovery(std::chrono::milliseconds dial_timeout) {
  return RecoverySystem{
      .batch_run = exec::BatchRun,
      .batch_output = exec::BatchOutput,
      .uci_batch_run = exec::UCIBatchRun,
      .uci = ports::NewSystemUciWriter(),
      .reload_network = [] { (void)uci::LoadConfig("network", true); },
      .reader = &ProcessTreeReader(),
      .ipv4 = net::GetInterfaceIpv4,
      .iface_up =
          [](const Context& ctx, const std::string& name) {
            json::Value msg = json::Value::object();
            msg["interface"] = name;
            // An interface counts as up only when the ubus status call succeeds and its reply's
            // "up" reads true; a failed call yields false, not an error.
            Result<json::Lenient> r = exec::UbusInvoke(ctx, "network.interface", "status", msg);
            return r && r->Get("up").Bool();
          },
      .network_ok =
[dial_timeout](const Context&) { return IsNetworkOKBySettings(dial_timeout); },
  };
}

}  // namespace tl::dhns
