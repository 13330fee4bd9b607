// The LAN's DHCP state as package "dhcp" (and the floating gateway's package
// "skavel") hold it, the automatic tag plan and the full tag list every DHCP
// tag user shares. Readers only: they reload the packages into the
// process-wide tree and take no package lock.
//
//   dhcp::LanDhcpState state = dhcp::LoadLanState();
//   std::vector<dhcp::LANCtrlDhcpTagInfo> tags = dhcp::buildGlobalDhcpTags(status, state).tags;
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "dhcp/dhcp_records.h"

namespace tl::dhcp {

struct SkavelSnapshot {
  bool Enabled = false;
  std::string SetIP;    // without the prefix length
  std::string CheckIP;  // as stored
};

struct DhcpTagRecord {
  std::string TagName;  // the section name, also the tag dnsmasq matches
  std::string TagTitle;
  bool AutoCreated = false;
  std::string Gateway;
  std::vector<std::string> DhcpOption;  // "code,value"
  std::string TargetID;
  std::string TargetKind;
};

struct LanDhcpState {
  std::vector<std::string> DhcpOptions;  // dhcp.lan "dhcp_option", stored order
  bool DhcpIgnore = false;               // the router serves no IPv4 leases on the LAN
  std::vector<DhcpTagRecord> Tags;       // sections of type "tag", tree order
  std::optional<SkavelSnapshot> Skavel;  // only when the floating gateway is on
};

// The LAN interface as ubus reports it: its first IPv4 address, and the next
// hop when its *first* route is the default route.
struct LanStatusSnapshot {
  std::string LanAddr;
  std::string Nexthop;
  bool IsDefaultGateway = false;
};

class LanStatusReader {
 public:
  virtual ~LanStatusReader() = default;
  // The call's error unchanged.
  virtual Result<LanStatusSnapshot> ReadLanStatus(const Context& ctx) = 0;
};
// Over net::ubusGetLanStatus.
std::shared_ptr<LanStatusReader> NewLanStatusReader();

// Force-reloads "dhcp" and "skavel" into the process-wide tree (a failed load
// keeps what the tree held, or reads as empty) and reads the state. Never
// fails.
LanDhcpState LoadLanState();

// "3,<gw>" style options: the first of exactly two fields with code "3"
// whose value differs from lan_addr, in stored order; "" when none.
std::string detectDhcpGateway(std::string_view lan_addr, const std::vector<std::string>& options);

struct AutoDhcpPlan {
  std::vector<DhcpTagRecord> tags;
  std::string dhcpGateway;
  bool dhcpEnabled = true;
};
// The tags the system offers without configuration; state null: no tags.
AutoDhcpPlan BuildAutoDhcpPlan(const LanStatusSnapshot& status, const LanDhcpState* state);

// The full tag list of a LAN: the automatic plan, the floating gateway's
// "skavel" and "bypass" tags, then the configured tags not listed yet. A null
struct GlobalDhcpTags {
  std::vector<LANCtrlDhcpTagInfo> tags;
  std::string dhcpGateway;
  bool dhcpIgnore = false;
};
GlobalDhcpTags buildGlobalDhcpTags(const LanStatusSnapshot& status, const LanDhcpState& state);

}  // namespace tl::dhcp
