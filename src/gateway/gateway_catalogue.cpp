/*
 * Builds the catalogue of gateway targets that LAN hosts can be bound to, taken from a policy
 * snapshot. It starts with a fixed "default" target, adds "self" on the LAN address and "upstream"
 * on the next hop, then one target per identity found in the global DHCP tags. The index maps
 * target ids to descriptors and tag names to target ids. Hosts are resolved through their tag
 * name, so lookups, reference counting and equivalence checks need buildGatewayTargetIndex to have
 * run first. For listing, targets are sorted by kind rank and then by id.
 */
#include "gateway/gateway_catalogue.h"

#include <algorithm>

#include "core/sha256.h"
#include "core/text.h"
#include "dhcp/dhcp_rules.h"
#include "json/record.h"
#include "net/address.h"

namespace tl::gateway {
namespace {

void AddReason(GatewayTarget& t, std::string reason) {
  t.reasons.push_back(std::move(reason));
  // Re-sorting and removing duplicates keeps a reason that is added twice to a single entry.
  t.reasons = UniqueSortedStrings(t.reasons);
}

GatewayTarget NewTarget(std::string id, std::string kind, std::string name, const gatewayPolicySnapshot& snap) {
  GatewayTarget t;
  t.id = std::move(id);
  t.kind = std::move(kind);
  t.name = std::move(name);
  // New targets start as supported. Callers clear this flag when the option check fails.
  t.supported = true;
  t.version = snap.Version;
  return t;
}

// "self" and "upstream": a target on a router address, written as the
// automatic tag of that address when a host is bound to it.
gatewayTargetDescriptor RouterAddressTarget(std::string id, std::string_view name, std::string title,
                                            const std::string& address, const gatewayPolicySnapshot& snap) {
  gatewayTargetDescriptor d;
  d.Public = NewTarget(id, id, std::string(name), snap);
  d.Public.gateway = address;
  d.TagName = dhcp::ipToDhcpTag(address);
  d.TagTitle = std::move(title);
  // DHCP option 3 (router) and option 6 (DNS server) both point at the router address.
  d.Options = {"3," + address, "6," + address};
  d.Materialize = true;
  return d;
}

const dhcp::DhcpTagRecord* StoredTag(const dhcp::LanDhcpState& state, std::string_view name) {
  for (const dhcp::DhcpTagRecord& t : state.Tags) {
    // A linear search that returns null when no stored tag has that name.
    if (t.TagName == name) return &t;
  }
  return nullptr;
}

std::string NameOrCustom(std::string_view title) {
  std::string_view trimmed = TrimSpace(title);
  // For example, title "  " becomes kCustomTargetName, and " lab " becomes "lab".
  return trimmed.empty() ? std::string(kCustomTargetName) : std::string(trimmed);
}

}  // namespace

void to_json(json::Value& v, const GatewayTarget& r) {
  json::ObjectWriter(v)
      .Field("id", r.id)
      .Field("name", r.name)
      .Field("kind", r.kind)
      .OmitEmpty("gateway", r.gateway)
      .OmitEmpty("dns", r.dns)
      .Field("supported", r.supported)
      .OmitEmpty("reasons", r.reasons)
      .Field("referenceCount", r.referenceCount)
      .Field("desiredState", r.desiredState)
      .Field("effectState", r.effectState)
      .Field("version", r.version);
}

std::string gatewayOpaqueID(std::string_view prefix, std::string_view text) {
  // The id is the prefix, a colon and the first 12 hex characters of the SHA-256 of text, so the
  // same text always gives the same id.
  return std::string(prefix) + ":" + Sha256Hex(text).substr(0, 12);
}

std::string tessaluneGatewayTag(std::string_view target_id) { return "ts_route_" + Sha256Hex(target_id).substr(0, 12); }

GatewayTargetIdentity gatewayTargetIdentity(std::string_view title, std::string_view gateway,
                                            std::string_view lan_addr, std::string_view nexthop) {
  if (title == "default") return {"default", "default", std::string(kDefaultTargetName)};
  if (!gateway.empty() && gateway == lan_addr) return {"self", "self", std::string(kSelfTargetName)};
  if (!gateway.empty() && gateway == nexthop) return {"upstream", "upstream", std::string(kUpstreamTargetName)};
  if (title == "skavel") return {gatewayOpaqueID("floating", gateway), "floating", std::string(kFloatingTargetName)};
  if (title == "bypass") return {gatewayOpaqueID("bypass", gateway), "bypass", std::string(kBypassTargetName)};
  std::string hashed(title);
  hashed += '|';
  hashed += gateway;
  return {gatewayOpaqueID("custom", hashed), "custom", NameOrCustom(title)};
}

GatewayTargetOptionCheck gatewayTargetOptions(const std::vector<std::string>& options, std::string_view gateway) {
  GatewayTargetOptionCheck out;
  std::vector<std::string> dns;
  for (const std::string& opt : options) {
    std::string code, value;
    if (dhcp::splitDhcpOption(opt, code, value) && (code == "3" || code == "6")) {
      if (code == "6") dns.push_back(std::move(value));
      continue;
    }
    out.supported = false;
    out.reasons.push_back("unsupported_dhcp_option");
  }
  // An empty gateway marks the target unsupported, whatever its options are.
  if (gateway.empty()) {
    out.supported = false;
    out.reasons.push_back("gateway_missing");
  }
  out.reasons = UniqueSortedStrings(out.reasons);
  out.dns = UniqueSortedStrings(dns);
  return out;
}

GatewayTargetIndex buildGatewayTargetIndex(const gatewayPolicySnapshot& snap) {
  GatewayTargetIndex index;
  {
    gatewayTargetDescriptor d;
    d.Public = NewTarget("default", "default", std::string(kDefaultTargetName), snap);
    // The default target has no tag name, gateway or options. Tags that resolve to it only record
    // the mapping.
    d.TagTitle = "default";
    index.targets.emplace("default", std::move(d));
  }
  const std::string& lan = snap.LAN.LanAddr;
  const std::string& nexthop = snap.LAN.Nexthop;
  if (!lan.empty()) index.targets.emplace("self", RouterAddressTarget("self", kSelfTargetName, "self", lan, snap));
  // A next hop equal to the LAN address adds no "upstream" target, because "self" already covers
  // that address.
  if (!nexthop.empty() && nexthop != lan) {
    index.targets.emplace("upstream", RouterAddressTarget("upstream", kUpstreamTargetName, "upstream", nexthop, snap));
  }

  if (snap.DHCP) {
    const dhcp::LanDhcpState& state = *snap.DHCP;
    for (const dhcp::LANCtrlDhcpTagInfo& entry : dhcp::buildGlobalDhcpTags(snap.LAN, state).tags) {
      // Entries without a tag name cannot be bound to hosts, so they are skipped.
      if (entry.tagName.empty()) continue;
      const std::vector<std::string> entry_options = entry.dhcpOption.value_or(std::vector<std::string>{});
      GatewayTargetIdentity who = gatewayTargetIdentity(entry.tagTitle, entry.gateway, lan, nexthop);
      const dhcp::DhcpTagRecord* stored = StoredTag(state, entry.tagName);
      // Only bypass and custom kinds take the stored identity, so self, upstream and floating
      // always follow the title and the gateway.
      if (stored != nullptr && !stored->TargetID.empty() &&
          (stored->TargetKind == "bypass" || stored->TargetKind == "custom")) {
        // An identity written by a target mutation survives a rename or a
        // move of the gateway; the title "default" does not override it.
        who = {stored->TargetID, stored->TargetKind, NameOrCustom(entry.tagTitle)};
      }
      if (who.id == "default") {
        index.tags[entry.tagName] = "default";
        continue;
      }
      auto it = index.targets.find(who.id);
      // Gateway, support, reasons and DNS come from the first entry that creates the target. Later
      // entries with the same id only map their tag to it.
      if (it == index.targets.end()) {
        gatewayTargetDescriptor d;
        d.Public = NewTarget(who.id, who.kind, who.name, snap);
        d.Public.gateway = entry.gateway;
        GatewayTargetOptionCheck check = gatewayTargetOptions(entry_options, entry.gateway);
        d.Public.supported = check.supported;
        d.Public.reasons = std::move(check.reasons);
        d.Public.dns = std::move(check.dns);
        it = index.targets.emplace(who.id, std::move(d)).first;
      }
      index.tags[entry.tagName] = who.id;

      gatewayTargetDescriptor& d = it->second;
      const bool is_stored = stored != nullptr;
      // The first entry gives the target its tag; a later one whose section
      // exists takes it over, so hosts are bound to a section that is there.
      if (!d.TagName.empty() && !is_stored) continue;
      d.TagName = entry.tagName;
      d.TagTitle = entry.tagTitle;
      std::vector<std::string> built;
      // Built options are canonical options 3 and 6 on the gateway, and stay empty for a blank
      // gateway.
      if (!TrimSpace(entry.gateway).empty()) built = {"3," + entry.gateway, "6," + entry.gateway};
      // A supported target gets the canonical options and DNS. An unsupported one keeps its
      // original options, so nothing it carries is lost.
      if (d.Public.supported) {
        d.Options = built;
        d.Public.dns = {entry.gateway};
      } else {
        d.Options = entry_options;
      }
      d.Stored = is_stored;
      d.Materialize = !is_stored || (d.Public.supported && !sameStringSet(entry_options, built));
    }
  }

  // This runs after every target exists, so self and upstream can be marked unreachable too.
  for (auto& [id, d] : index.targets) {
    if (!d.Public.gateway.empty() && snap.UnreachableGateways.contains(d.Public.gateway)) {
      d.Public.effectState = "unreachable";
      AddReason(d.Public, "gateway_unreachable");
    }
  }
  return index;
}

std::string gatewayHostTarget(const GatewayTargetIndex& index, std::string_view tag) {
  // An empty tag means the host is on the default target. A tag missing from the index yields
  // kUnknownTargetID.
  if (tag.empty()) return "default";
  auto it = index.tags.find(std::string(tag));
  return it == index.tags.end() ? std::string(kUnknownTargetID) : it->second;
}

std::string gatewayDeviceTarget(const GatewayTargetIndex& index, const gatewayPolicySnapshot& snap,
                                std::string_view mac) {
  // Both sides are normalised before comparing, and the first matching host decides. A MAC with no
  // host falls back to "default".
  const std::string want = net::NormalizeInventoryMAC(mac);
  if (want.empty()) return "default";
  for (const gatewayPolicyHost& h : snap.Hosts) {
    if (net::NormalizeInventoryMAC(h.MAC) == want) return gatewayHostTarget(index, h.TagName);
  }
  return "default";
}

void addGatewayHostReferences(GatewayTargetIndex& index, const gatewayPolicySnapshot& snap) {
  for (const gatewayPolicyHost& h : snap.Hosts) {
    auto it = index.targets.find(gatewayHostTarget(index, h.TagName));
    // A host whose resolved id has no target adds to no count.
    if (it != index.targets.end()) ++it->second.Public.referenceCount;
  }
}

std::string gatewayTargetEffectiveGateway(std::string_view id, const GatewayTargetIndex& index,
                                          const gatewayPolicySnapshot& snap) {
  // The default target's gateway is the one the automatic DHCP plan detects, or the LAN address
  // when that is empty. An unknown id gives "".
  if (id == "default") {
    const dhcp::LanDhcpState* state = snap.DHCP ? &*snap.DHCP : nullptr;
    std::string detected = dhcp::BuildAutoDhcpPlan(snap.LAN, state).dhcpGateway;
    return detected.empty() ? snap.LAN.LanAddr : detected;
  }
  auto it = index.targets.find(std::string(id));
  return it == index.targets.end() ? "" : it->second.Public.gateway;
}

bool gatewayTargetsAreEquivalent(std::string_view a, std::string_view b, const GatewayTargetIndex& index,
                                 const gatewayPolicySnapshot& snap) {
  std::string ga = gatewayTargetEffectiveGateway(a, index, snap);
  // Two targets are equivalent only when both resolve to the same non-empty gateway. For example,
  // "default" with no detected gateway equals "self".
  return !ga.empty() && ga == gatewayTargetEffectiveGateway(b, index, snap);
}

bool gatewayTargetIsLanDefault(const gatewayTargetDescriptor* target, const gatewayPolicySnapshot& snap) {
  if (target == nullptr || !snap.DHCP) return false;
  const GatewayTarget& t = target->Public;
  // Default and self are excluded, as is any target without a gateway.
  if (t.id == "default" || t.id == "self" || t.gateway.empty()) return false;
  return dhcp::detectDhcpGateway(snap.LAN.LanAddr, snap.DHCP->DhcpOptions) == t.gateway;
}

bool gatewayInPrefixes(std::string_view address, const std::vector<devices::IPPrefix>& prefixes) {
  std::optional<net::IPAddress> ip = net::ParseIPAddress(address);
  if (!ip) return false;
  // IPPrefix::Contains keeps the families apart on purpose.
  const net::IPAddress plain = ip->Unmap();
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const devices::IPPrefix& p) { return p.Contains(plain); });
}

bool sameStringSet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Order and duplicates are ignored, so ["a","b","a"] equals ["b","a"].
  return UniqueSortedStrings(a) == UniqueSortedStrings(b);
}

int gatewayTargetKindRank(std::string_view kind) {
  if (kind == "default") return 0;
  if (kind == "self") return 1;
  if (kind == "upstream") return 2;
  if (kind == "bypass") return 3;
  if (kind == "floating") return 4;
  if (kind == "custom") return 5;
  // Unknown kinds rank 99 and sort after all known ones.
  return 99;
}

bool gatewayTargetLess(const GatewayTarget& a, const GatewayTarget& b) {
  int ra = gatewayTargetKindRank(a.kind), rb = gatewayTargetKindRank(b.kind);
  return ra != rb ? ra < rb : a.id < b.id;
}

std::vector<GatewayTarget> gatewayTargetsInOrder(const GatewayTargetIndex& index) {
  std::vector<GatewayTarget> out;
  out.reserve(index.targets.size());
  for (const auto& [id, d] : index.targets) out.push_back(d.Public);
  // Copies each target's public view and sorts by kind rank, then by id. For example, a custom
  // target sorts after a floating one whatever its id.
  std::sort(out.begin(), out.end(), gatewayTargetLess);
  return out;
}

}  // namespace tl::gateway
