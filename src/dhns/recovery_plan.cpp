/*
 * Pure decisions for the recovery controller: each function reads collected Sections and returns
 * flags and uci lines for the worker to carry out. Interface plans branch on whether the WAN is up
 * and whether the LAN is a client. Lease plans branch on overlap with the LAN's network, and
 * conflict plans move the LAN to a rescue address.
 */
#include "dhns/recovery_plan.h"

#include "exec/shell.h"

namespace tl::dhns {
namespace {

bool PlanBUp(const std::optional<Section>& planb) { return planb && planb->up; }

}  // namespace

bool LanIsClient(const Section& lan) {
  return lan.proto == "dhcp" || (lan.proto == "static" && !lan.gateway.empty());
}

IfaceChangePlan PlanIfaceChange(const Section& lan, const std::optional<Section>& wan,
                                const std::optional<Section>& planb, bool network_ok) {
  IfaceChangePlan p;
  bool planb_up = PlanBUp(planb);
  // With the WAN up, the probe stops and any collected planb goes down; lan is re-upped when it is
  // down or when planb was up.
  if (wan && wan->up) {
    p.stop_udhcpc = true;
    p.ifdown_planb = planb.has_value();
    if (LanIsClient(lan)) {
      p.setup_rescue_address = true;
    } else {
      p.check_conflict = true;
    }
    p.ifup_lan = !lan.up || planb_up;
    return p;
  }
  if (LanIsClient(lan)) {
    p.stop_udhcpc = true;
    p.setup_rescue_address = true;
    p.watch_lan_address = true;
    if (planb_up) {
      p.ifdown_planb_ifup_lan = true;
    } else {
      p.ifup_lan = !lan.up;
    }
    return p;
  }
  // A collected planb always has an address; "up with an address" is up.
  if (network_ok || planb_up) {
    p.stop_udhcpc = true;
    return p;
  }
  // A served LAN that is offline with no planb up: lan is brought up if needed and the probe
  // starts.
  p.ifup_lan = !lan.up;
  p.start_udhcpc = true;
  return p;
}

DHCPChangePlan PlanDHCPChange(const Section& lan, const std::optional<Section>& planb, const std::string& ip,
                              const std::string& subnet, const std::string& /*gateway*/) {
  DHCPChangePlan p;
  std::optional<uint32_t> lease_ip = ParseIpv4Number(ip), lease_mask = ParseIpv4Number(subnet);
  if (!lease_ip || !lease_mask) return p;
  p.valid = true;
  Ipv4Net lease{.ip = *lease_ip, .mask = *lease_mask};
  if (lease.Contains(lan.net.ip) || lan.net.Contains(*lease_ip)) {
    p.same_network = true;
    p.ifdown_planb_ifup_lan = PlanBUp(planb);
    return p;
  }
  // planb is written only when it was not collected: DHCP on lan's device, shell-quoted, with auto
  // off.
  if (!planb) {
    p.commands = {"set network.planb=interface", "set network.planb.proto=dhcp",
                  "set network.planb.device=" + exec::ShellQuote(lan.device), "set network.planb.auto=0"};
  }
  p.ifup_planb = !PlanBUp(planb);
  return p;
}

std::optional<uint32_t> NoConflictIP(const Ipv4Net& wan, const Ipv4Net& lan) {
  for (uint32_t a : {kRescueAddressFirst, kRescueAddressSecond}) {
    if (!wan.Contains(a) && !lan.Contains(a)) return a;
  }
  return std::nullopt;
}

WANLANConflict EvaluateWANLANConflict(bool lan_dhcp_disabled, const Section& wan, const Section& lan) {
  if (LanIsClient(lan)) return {.handled = true};
  if (wan.net.Contains(lan.net.ip) || lan.net.Contains(wan.net.ip)) {
    return {.conflict = true, .new_lan_address = NoConflictIP(wan.net, lan.net)};
  }
  return {.handled = lan_dhcp_disabled};
}

WANLANConflictPlan PlanWANLANConflict(bool lan_dhcp_disabled, const Section& wan, const Section& lan) {
  WANLANConflict e = EvaluateWANLANConflict(lan_dhcp_disabled, wan, lan);
  if (!e.conflict) return {.handled = e.handled};
  // A conflict with no free rescue address gives an empty plan that is not handled.
  if (!e.new_lan_address) return {};
  // A LAN written "a/len" without a netmask would lose its mask if the
  // length were dropped.
  std::string value = Ipv4Text(*e.new_lan_address);
  if (lan.ipaddr_prefix) value += "/" + std::to_string(*lan.ipaddr_prefix);
  return {.commands = {"set network." + lan.name + ".ipaddr=" + value, "commit network"}, .reload = true};
}

}  // namespace tl::dhns
