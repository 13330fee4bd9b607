// The router context: for one LAN interface, where the router stands
// (gateway of the LAN or behind another router), who hands out addresses
// there and whether per-device routes may be edited here. The facts come from
// a probe (the interface's runtime status, the router's own DHCP
// configuration, a liveness check of dnsmasq); the decision is the pure
// BuildRouterContext. Readers only: nothing here takes a package lock.
//
//   auto module = dhcp::NewDefaultRouterContextModule();
//   Result<dhcp::RouterContextResponse> r = module->Get(ctx, "lan");  // "invalid LAN identifier" is the only error
//
// The LAN DHCP settings reuse the module; tests hand in a probe double.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "dhcp/router_context_records.h"

namespace tl::ports {
class CommandRunner;
}
namespace tl::uci {
class Tree;
}

namespace tl::dhcp {

struct RouterContextFacts {
  std::string LAN;
  std::string LocalAddress;
  std::vector<std::string> UpstreamGateways;
  bool LocalDHCPConfigured = false;
  bool LocalDHCPHealthy = false;
  std::vector<std::string> ObservedExternalServers;
};

class RouterContextProbe {
 public:
  virtual ~RouterContextProbe() = default;
  // The facts of the interface `lan` (already validated); an error when they
  // cannot be gathered.
  virtual Result<RouterContextFacts> Probe(const Context& ctx, const std::string& lan) = 0;
};

// What the default probe reaches outside.
struct RouterContextProbePorts {
  // The output of the JSON ubus call "network.interface.<lan> status".
  std::function<Result<std::string>(const Context&, std::string_view call)> ubus_output;
  // The directory package "dhcp" is loaded from, into a tree of its own.
  std::string config_dir;
  // True when the local DHCP service runs ("/etc/init.d/dnsmasq running"
  // exits 0); any failure is false.
  std::function<bool(const Context&)> dnsmasq_running;
};
// The router's own: ubus, uci::ConfigDir(), the init script.
RouterContextProbePorts DefaultRouterContextProbePorts();
std::shared_ptr<RouterContextProbe> NewRouterContextProbe(RouterContextProbePorts ports);

// "/etc/init.d/dnsmasq running" through the runner, started directly and
// bound to the context: true only for exit status 0.
bool dnsmasqRunningCheck(ports::CommandRunner& runner, const Context& ctx);

class RouterContextModule {
 public:
  explicit RouterContextModule(std::shared_ptr<RouterContextProbe> probe) : probe_(std::move(probe)) {}
  // Trims lan ("" means "lan"), which must match ^[A-Za-z0-9_-]{1,32}$ or
  // the call fails with "invalid LAN identifier". A failed probe is no
  // error: it gives the "unknown"/"error" context. No cache; calls may run
  // concurrently.
  Result<RouterContextResponse> Get(const Context& ctx, std::string_view lan) const;

 private:
  const std::shared_ptr<RouterContextProbe> probe_;
};
std::shared_ptr<RouterContextModule> NewRouterContextModule(std::shared_ptr<RouterContextProbe> probe);
std::shared_ptr<RouterContextModule> NewDefaultRouterContextModule();

// The decision over the facts; the lists are cleaned (trimmed, empty and
// duplicate texts dropped, byte order) before anything is counted.
RouterContext BuildRouterContext(const std::string& lan, const std::string& local_address,
                                 const std::vector<std::string>& upstream_gateways, bool local_dhcp_configured,
                                 bool local_dhcp_healthy, const std::vector<std::string>& external_servers);
// The fixed context of a failed probe.
RouterContext buildRouterContextError(const std::string& lan);
// Whether the LAN's DHCP section (the first "dhcp" section named lan or
// whose last "interface" is lan) serves IPv4 leases; none: false.
bool routerContextLocalDHCPConfigured(uci::Tree& tree, const std::string& lan);

}  // namespace tl::dhcp
