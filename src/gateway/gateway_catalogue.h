// The gateway target catalogue: the pure rules that turn one snapshot of the
// DHCP side of the router (LAN status, package "dhcp", host sections, LAN
// prefixes, failed neighbours) into the targets a device can be handed.
// Targets live in package "dhcp" as "tag" sections; a "host" section's "tag"
// binds a device to one. Nothing here does input or output and nothing is
// cached: every request builds its index from a fresh snapshot
// (gateway_store.h's ReadState).
//
//   gateway::gatewayPolicySnapshot snap = *store->ReadState(ctx);
//   gateway::GatewayTargetIndex index = gateway::buildGatewayTargetIndex(snap);
//   gateway::addGatewayHostReferences(index, snap);
//   for (const gateway::GatewayTarget& t : gateway::gatewayTargetsInOrder(index)) ...
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devices/lan_prefixes.h"
#include "dhcp/lan_state.h"
#include "gateway/gateway_records.h"

namespace tl::gateway {

// The index's entry of one target; never sent out.
struct gatewayTargetDescriptor {
  GatewayTarget Public;  // callers update its referenceCount in place
  std::string TagName;   // the "tag" section carrying the target; "" for "default"
  std::string TagTitle;  // "tag_title" written with the tag and into bound hosts
  // The tag's DHCP options: "3,<gw>", "6,<gw>" for a supported target, the
  // stored ones otherwise.
  std::vector<std::string> Options;
  bool Materialize = false;  // the tag section must be written before a host may use it
  bool Stored = false;       // a tag section of this name exists
};

// One "host" section, values as stored.
struct gatewayPolicyHost {
  std::string SectionName;
  std::string MAC;      // last "mac", not normalised
  std::string TagName;  // last "tag"; "" when none
};

// Everything the catalogue is built from.
struct gatewayPolicySnapshot {
  dhcp::LanStatusSnapshot LAN;
  std::optional<dhcp::LanDhcpState> DHCP;  // absent: only the built-in targets
  std::vector<gatewayPolicyHost> Hosts;    // UCI order
  std::vector<devices::IPPrefix> Prefixes;
  std::set<std::string> UnreachableGateways;  // canonical dotted IPv4
  std::string Version;                         // SHA-256 hex of /etc/config/dhcp
};

struct GatewayTargetIndex {
  std::map<std::string, gatewayTargetDescriptor> targets;  // id -> descriptor
  std::map<std::string, std::string> tags;                 // tag name -> id ("default" included)
};

// Names of the built-in and derived targets as the user sees them.
inline constexpr std::string_view kDefaultTargetName = "跟随网络默认";
inline constexpr std::string_view kSelfTargetName = "本机路由";
inline constexpr std::string_view kUpstreamTargetName = "上级路由";
inline constexpr std::string_view kFloatingTargetName = "浮动网关";
inline constexpr std::string_view kBypassTargetName = "旁路由";
inline constexpr std::string_view kCustomTargetName = "自定义网关";
// The id of a host tag that names no target.
inline constexpr std::string_view kUnknownTargetID = "unknown";

struct GatewayTargetIdentity {
  std::string id;
  std::string kind;
  std::string name;
};
// First match wins, exact comparisons on the stored values: title "default";
// gateway (non-empty) = LAN address: "self"; = next hop: "upstream"; title
// "skavel": floating; title "bypass": bypass; else custom, hashed over
// title + "|" + gateway, named by the trimmed title.
GatewayTargetIdentity gatewayTargetIdentity(std::string_view title, std::string_view gateway,
                                            std::string_view lan_addr, std::string_view nexthop);

// prefix + ":" + the first 12 hex digits of the SHA-256 of text (the prefix
// is not hashed): ("custom", "Office|192.168.1.2") -> "custom:0dd717b12d3a".
std::string gatewayOpaqueID(std::string_view prefix, std::string_view text);
// "ts_route_" + the first 12 hex digits of the SHA-256 of the id.
std::string tessaluneGatewayTag(std::string_view target_id);

struct GatewayTargetOptionCheck {
  bool supported = true;
  std::vector<std::string> reasons;  // unique, byte order
  std::vector<std::string> dns;      // trimmed "6" values, unique, byte order
};
// Only options of exactly two fields with code "3" or "6" are supported; an
// empty gateway is "gateway_missing".
GatewayTargetOptionCheck gatewayTargetOptions(const std::vector<std::string>& options, std::string_view gateway);

GatewayTargetIndex buildGatewayTargetIndex(const gatewayPolicySnapshot& snap);

// The target of a host's tag: "default" for none, the mapped id, else
// "unknown".
std::string gatewayHostTarget(const GatewayTargetIndex& index, std::string_view tag);
// The target of the first host whose MAC equals mac (both normalised);
// "default" when none.
std::string gatewayDeviceTarget(const GatewayTargetIndex& index, const gatewayPolicySnapshot& snap,
                                std::string_view mac);
// +1 on the target of every host section ("unknown" counts nowhere).
void addGatewayHostReferences(GatewayTargetIndex& index, const gatewayPolicySnapshot& snap);

// The address the target hands out: for "default" the LAN's detected DHCP
// gateway (none when IPv4 serving is off or there is no DHCP state), else
// the LAN address; an indexed target's gateway; "" for an unknown id.
std::string gatewayTargetEffectiveGateway(std::string_view id, const GatewayTargetIndex& index,
                                          const gatewayPolicySnapshot& snap);
// Both effective gateways equal and non-empty.
bool gatewayTargetsAreEquivalent(std::string_view a, std::string_view b, const GatewayTargetIndex& index,
                                 const gatewayPolicySnapshot& snap);
// Whether the LAN section's DHCP gateway option names this target's gateway
// (whether IPv4 serving is on does not matter); never "default" or "self".
bool gatewayTargetIsLanDefault(const gatewayTargetDescriptor* target, const gatewayPolicySnapshot& snap);
// Whether a prefix contains the address; an IPv4-mapped text counts as IPv4;
// unparsable: false.
bool gatewayInPrefixes(std::string_view address, const std::vector<devices::IPPrefix>& prefixes);
// The same set of trimmed, non-empty strings.
bool sameStringSet(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Catalogue order: kind rank (default, self, upstream, bypass, floating,
// custom, then any other), then id in byte order.
int gatewayTargetKindRank(std::string_view kind);
bool gatewayTargetLess(const GatewayTarget& a, const GatewayTarget& b);
std::vector<GatewayTarget> gatewayTargetsInOrder(const GatewayTargetIndex& index);

}  // namespace tl::gateway
