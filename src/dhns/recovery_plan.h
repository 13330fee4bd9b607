// The recovery controller's decisions, as pure functions over the collected
// interfaces (net_sections.h): what to do after an interface or
// configuration change, after a DHCP lease from another server on the LAN,
// and when the LAN's network overlaps the WAN's. They run nothing; the
// worker (recovery.h) carries the plans out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dhns/net_sections.h"

namespace tl::dhns {

// The two addresses a LAN can move to, or the namespace can take, in order.
inline constexpr uint32_t kRescueAddressFirst = 0xC0A86401;   // 192.168.100.1
inline constexpr uint32_t kRescueAddressSecond = 0xC0A86501;  // 192.168.101.1

// A LAN that gets its own address from elsewhere: proto exactly "dhcp", or
// exactly "static" with a gateway.
bool LanIsClient(const Section& lan);

struct IfaceChangePlan {
  bool stop_udhcpc = false;
  bool ifdown_planb = false;
  bool ifdown_planb_ifup_lan = false;
  bool ifup_lan = false;
  bool watch_lan_address = false;
  bool check_conflict = false;
  bool setup_rescue_address = false;
  bool start_udhcpc = false;

  friend bool operator==(const IfaceChangePlan&, const IfaceChangePlan&) = default;
};
// wan and planb are absent when not collected.
IfaceChangePlan PlanIfaceChange(const Section& lan, const std::optional<Section>& wan,
                                const std::optional<Section>& planb, bool network_ok);

struct DHCPChangePlan {
  bool valid = false;         // the lease's address and mask parse
  bool same_network = false;  // the lease belongs to the LAN's network
  bool ifdown_planb_ifup_lan = false;
  bool ifup_planb = false;
  std::vector<std::string> commands;  // uci batch lines creating "planb"

  friend bool operator==(const DHCPChangePlan&, const DHCPChangePlan&) = default;
};
// The gateway takes no part: a lease is judged by its address and mask.
DHCPChangePlan PlanDHCPChange(const Section& lan, const std::optional<Section>& planb, const std::string& ip,
                              const std::string& subnet, const std::string& gateway);

// 192.168.100.1 when neither network contains it, else 192.168.101.1 when
// neither contains that, else nullopt.
std::optional<uint32_t> NoConflictIP(const Ipv4Net& wan, const Ipv4Net& lan);

struct WANLANConflict {
  bool handled = false;
  bool conflict = false;
  std::optional<uint32_t> new_lan_address;

  friend bool operator==(const WANLANConflict&, const WANLANConflict&) = default;
};
// lan_dhcp_disabled: the LAN's DHCP server is switched off.
WANLANConflict EvaluateWANLANConflict(bool lan_dhcp_disabled, const Section& wan, const Section& lan);

struct WANLANConflictPlan {
  bool handled = false;
  std::vector<std::string> commands;  // uci batch lines, "commit network" last
  bool reload = false;

  friend bool operator==(const WANLANConflictPlan&, const WANLANConflictPlan&) = default;
};
// A conflict moves only the LAN's `ipaddr`, keeping the prefix length it was
// written with ("a/len"), and is never handled.
WANLANConflictPlan PlanWANLANConflict(bool lan_dhcp_disabled, const Section& wan, const Section& lan);

}  // namespace tl::dhns
