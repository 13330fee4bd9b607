/*
 * Works out, for one LAN interface, who hands out addresses there and whether per-device routes
 * may be edited on this router. RouterContextModule::Get checks the interface name and asks the
 * probe for facts. It then passes them to BuildRouterContext, or uses buildRouterContextError when
 * probing fails. DefaultRouterContextProbe reads the interface's ubus status and its data fields
 * naming DHCP servers. It loads package "dhcp" into a private tree to see whether the LAN's
 * section serves IPv4, and asks whether dnsmasq runs only in that case. BuildRouterContext cleans
 * the lists, records each fact as evidence and picks one of six outcomes.
 */
#include "dhcp/router_context.h"

#include "core/patterns.h"
#include "core/text.h"
#include "dhcp/dhcp_rules.h"
#include "json/record.h"
#include "net/interfaces.h"
#include "ports/command_runner.h"
#include "uci/uci.h"

namespace tl::dhcp {
namespace {

// Used when the trimmed interface name is empty.
constexpr std::string_view kDefaultLAN = "lan";

// Guidance shown for each read-only outcome, as the web page prints it.
constexpr std::string_view kGuidanceUnhealthy = "本机 DHCP 服务异常，请先检查服务；不会自动开启或重启 DHCP。";
constexpr std::string_view kGuidanceMultipleEvidence = "检测到本机和外部 DHCP 证据，请先排除重复 DHCP 服务。";
constexpr std::string_view kGuidanceExternal = "请在主路由的 DHCP 设置中调整路线；可复制本机地址定位此设备。";
constexpr std::string_view kGuidanceNotDetected = "当前无法确认地址分配设备；请检查主路由，不会自动开启本机 DHCP。";
constexpr std::string_view kGuidanceMultipleExternal = "检测到多个 DHCP 服务证据，请先确认唯一的地址分配设备。";
// Only buildRouterContextError uses this text.
constexpr std::string_view kGuidanceUnavailable = "暂时无法判断 DHCP 分配权，请重试；设备浏览和资料编辑仍可使用。";

// Every outcome except local DHCP authority goes through here, so it always sets editable to
// false.
RouteEditability readOnlyRoute(std::string_view reason, std::string_view guidance) {
  return {.editable = false, .reason = std::string(reason), .guidance = std::string(guidance)};
}

// Counts cleaned default-route next hops. None means this router may be the LAN's gateway, one
// means it sits behind another router, and two or more are ambiguous.
std::string topologyPosition(size_t gateways) {
  if (gateways == 0) return "lan_gateway_candidate";
  if (gateways == 1) return "downstream_router";
  return "ambiguous";
}

// Evidence read from the interface's runtime status, as opposed to the configuration evidence
// added in BuildRouterContext.
RouterContextEvidence Observed(std::string kind, std::string value) {
  return {.kind = std::move(kind), .source = "network_runtime", .value = std::move(value), .confidence = "observed"};
}

class DefaultRouterContextProbe final : public RouterContextProbe {
 public:
  explicit DefaultRouterContextProbe(RouterContextProbePorts ports) : ports_(std::move(ports)) {}

  // An error from the ubus call, the status decode or the package load is returned as is. Get
  // turns any of them into the error context.
  Result<RouterContextFacts> Probe(const Context& ctx, const std::string& lan) override {
    Result<std::string> out = ports_.ubus_output(ctx, "network.interface." + lan + " status");
    if (!out) return Fail(out.error());
    net::ubusNetworkInterface status;
    if (Status s = json::Decode(*out, status); !s) return Fail(s.error());

    RouterContextFacts f;
    f.LAN = lan;
    // Only the first IPv4 address is kept. With none, LocalAddress stays empty and the reply
    // leaves "localAddress" out.
    if (!status.ipv4Address.empty()) f.LocalAddress = status.ipv4Address.front().address;
    // Every default route counts here, not only the first.
    for (const auto& r : status.route) {
      if (r.target == "0.0.0.0" && r.mask == 0) f.UpstreamGateways.push_back(r.nexthop);
    }
    // "data" is itself JSON text. When it does not parse or is not an object, it is ignored rather
    // than failing the probe.
    if (!status.data.empty()) {
      Result<json::Value> data = json::Parse(status.data);
      if (data && data->is_object()) {
        // Each of the four keys that holds a string adds one entry. One server named under two
        // keys gives two equal texts, which cleaning merges.
        for (const char* key : {"dhcpserver", "dhcp_server", "serverid", "server_id"}) {
          auto it = data->find(key);
          if (it != data->end() && it->is_string()) f.ObservedExternalServers.push_back(it->get<std::string>());
        }
      }
    }

    // A tree of its own: the process-wide one is neither locked nor changed.
    std::unique_ptr<uci::Tree> tree = uci::NewTree(ports_.config_dir);
    // Force-reloading makes the decision follow the file as it is now, not an earlier load.
    if (Status s = tree->LoadConfig("dhcp", true); !s) return Fail(s.error());
    f.LocalDHCPConfigured = routerContextLocalDHCPConfigured(*tree, lan);
    // dnsmasq is asked about only when DHCP is configured, so an unconfigured LAN always reads as
    // unhealthy.
    f.LocalDHCPHealthy = f.LocalDHCPConfigured && ports_.dnsmasq_running(ctx);
    return f;
  }

 private:
  const RouterContextProbePorts ports_;
};

}  // namespace

std::shared_ptr<RouterContextProbe> NewRouterContextProbe(RouterContextProbePorts ports) {
  return std::make_shared<DefaultRouterContextProbe>(std::move(ports));
}

bool dnsmasqRunningCheck(ports::CommandRunner& runner, const Context& ctx) {
  return runner.Run(ctx, {"/etc/init.d/dnsmasq", "running"}).status.has_value();
}

// Only the first matching section decides. For example, a section "lan" with ignore set gives
// false even when a later section with interface "lan" serves.
bool routerContextLocalDHCPConfigured(uci::Tree& tree, const std::string& lan) {
  auto [sections, ok] = tree.GetSections("dhcp", "dhcp");
  if (!ok) return false;
  for (const std::string& name : sections) {
    if (name != lan && tree.GetLast("dhcp", name, "interface").first != lan) continue;
    return dhcpIPv4ServingEnabled(tree.GetLast("dhcp", name, "ignore").first,
                                  tree.GetLast("dhcp", name, "dhcpv4").first);
  }
  return false;
}

RouterContext buildRouterContextError(const std::string& lan) {
  RouterContext c;
  c.lan = lan;
  c.topologyPosition = "unknown";
  c.dhcpAuthority = "error";
  c.routeEditability = readOnlyRoute("router_context_unavailable", kGuidanceUnavailable);
  return c;
}

RouterContext BuildRouterContext(const std::string& lan, const std::string& local_address,
                                 const std::vector<std::string>& upstream_gateways, bool local_dhcp_configured,
                                 bool local_dhcp_healthy, const std::vector<std::string>& external_servers) {
  RouterContext c;
  c.lan = lan;
  c.localAddress = local_address;
  // Lists are cleaned before they are counted, so two equal next hops count as one gateway.
  c.upstreamGateways = UniqueSortedStrings(upstream_gateways);
  c.externalDhcpServers = UniqueSortedStrings(external_servers);
  c.localDhcpConfigured = local_dhcp_configured;
  c.localDhcpHealthy = local_dhcp_healthy;
  c.topologyPosition = topologyPosition(c.upstreamGateways.size());

  // Evidence order is address, configuration, each gateway, then each server.
  c.evidence.push_back(Observed("lan_address", local_address));
  c.evidence.push_back({.kind = "local_dhcp_config",
                        .source = "dhcp_config",
                        .value = local_dhcp_configured ? "configured=true" : "configured=false",
                        .confidence = "configured"});
  for (const auto& g : c.upstreamGateways) c.evidence.push_back(Observed("upstream_gateway", g));
  for (const auto& s : c.externalDhcpServers) c.evidence.push_back(Observed("external_dhcp_server", s));

  const size_t n = c.externalDhcpServers.size();
  // This branch is only for configured but not running with no external servers. An unhealthy
  // local service with external servers falls to the ambiguous branch below.
  if (local_dhcp_configured && !local_dhcp_healthy && n == 0) {
    c.dhcpAuthority = "error";
    c.routeEditability = readOnlyRoute("local_dhcp_unhealthy", kGuidanceUnhealthy);
  } else if (local_dhcp_configured && n >= 1) {
    c.dhcpAuthority = "ambiguous";
    c.routeEditability = readOnlyRoute("multiple_dhcp_evidence", kGuidanceMultipleEvidence);
  } else if (local_dhcp_configured) {
    c.dhcpAuthority = "local";
    c.routeEditability = {.editable = true, .reason = "local_dhcp_authority", .guidance = ""};
  } else if (n == 1) {
    c.dhcpAuthority = "external_observed";
    c.routeEditability = readOnlyRoute("external_dhcp_authority", kGuidanceExternal);
  } else if (n == 0) {
    c.dhcpAuthority = "none_detected";
    c.routeEditability = readOnlyRoute("dhcp_authority_not_detected", kGuidanceNotDetected);
  } else {
    c.dhcpAuthority = "ambiguous";
    c.routeEditability = readOnlyRoute("multiple_external_dhcp_servers", kGuidanceMultipleExternal);
  }
  return c;
}

Result<RouterContextResponse> RouterContextModule::Get(const Context& ctx, std::string_view lan) const {
  // Trimming comes first, so "  " becomes "lan" and " wan " becomes "wan".
  std::string id(TrimSpace(lan));
  if (id.empty()) id = kDefaultLAN;
  // The name is checked before it is built into the ubus call text.
  if (!MatchesPattern(Pattern::kInterfaceName, id)) return Fail("invalid LAN identifier");
  RouterContextResponse reply;
  Result<RouterContextFacts> f = probe_->Probe(ctx, id);
  // A failed probe is not an error; the reply still succeeds and carries the error context.
  if (!f) {
    reply.result = buildRouterContextError(id);
  } else {
    reply.result = BuildRouterContext(f->LAN, f->LocalAddress, f->UpstreamGateways, f->LocalDHCPConfigured,
                                      f->LocalDHCPHealthy, f->ObservedExternalServers);
  }
  return reply;
}

std::shared_ptr<RouterContextModule> NewRouterContextModule(std::shared_ptr<RouterContextProbe> probe) {
  return std::make_shared<RouterContextModule>(std::move(probe));
}

std::shared_ptr<RouterContextModule> NewDefaultRouterContextModule() {
  return NewRouterContextModule(NewRouterContextProbe(DefaultRouterContextProbePorts()));
}

}  // namespace tl::dhcp
