/*
 * Turns the complete desired set of interfaces into staged `uci` lines and runs them.
 * ApplyConfigSet validates the names, takes the firewall and network locks, reads a snapshot and
 * builds a CommandPlan with the Build helpers. The store runs the plan and the apply port commits
 * it. After any failure both packages are reverted. The Build helpers only produce strings, and
 * every value taken from the request passes through Q.
 */
#include "modules/network/interfacewrite.h"

#include <algorithm>
#include <set>

#include "core/patterns.h"
#include "core/text.h"
#include "exec/shell.h"

namespace tl::network::interfacewrite {
namespace {

// Every value taken from the request is shell-quoted through this before it is joined into a
// command line.
std::string Q(std::string_view v) { return exec::ShellQuote(v); }

// Exact, whole-string membership test.
bool Contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

Status ValidateInput(const Input& in) {
  bool any = false;
  for (const auto& c : in.configs) {
    // Null entries are skipped and do not count toward `any`.
    if (!c) continue;
    any = true;
    if (!MatchesPattern(Pattern::kUciSectionName, c->name)) return Fail(kRequestInvalid);
    for (const std::string& d : c->devices) {
      if (!MatchesPattern(Pattern::kKernelLinkName, d)) return Fail(kRequestInvalid);
    }
    if (!c->firewall_type.empty() && !MatchesPattern(Pattern::kUciSectionName, c->firewall_type)) {
      return Fail(kRequestInvalid);
    }
    // The protocol only has to be free of control bytes because it is quoted by Q when the plan is
    // built.
    if (HasControlByte(c->proto)) return Fail(kRequestInvalid);
  }
  // A set without any interface would delete every one, the LAN included.
  if (!any) return Fail(kRequestInvalid);
  return Ok();
}

std::vector<std::string> BuildDeleteCommands(const std::vector<std::string>& names,
                                             const std::vector<FirewallZoneSnapshot>& zones) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    // An empty name produces no lines.
    if (n.empty()) continue;
    out.push_back("uci del network." + Q(n));
    // A zone that still listed the name would take in a later interface of
    // that name, whatever zone that one asks for.
    for (const FirewallZoneSnapshot& z : zones) {
      // Example: "guest" listed by zones with sections "z1" and "z2" gives three lines, the
      // network delete and then one del_list for each of the two zones.
      if (Contains(z.networks, n)) out.push_back("uci del_list firewall." + Q(z.section_name) + ".network=" + Q(n));
    }
  }
  return out;
}

std::vector<std::string> BuildBridgePlan(const NetworkInterfaceConfig& config, const std::vector<std::string>& devices,
                                         const std::vector<DeviceSnapshot>& sections) {
  // The bridge name is derived from the interface name, so "lan" becomes "br-lan".
  const std::string bridge = "br-" + config.name;
  std::vector<std::string> out;
  // The first section with the bridge's name is chosen. A match whose section name is empty falls
  // through to adding a new section.
  auto it = std::find_if(sections.begin(), sections.end(), [&](const DeviceSnapshot& d) { return d.name == bridge; });
  if (it != sections.end() && !it->section_name.empty()) {
    const std::string sec = "network." + Q(it->section_name);
    // The old list is deleted only when it has values, so the delete line cannot fail on a missing
    // option. The ports are then re-added in request order.
    if (it->has_ports) out.push_back("uci del " + sec + ".ports");
    for (const std::string& d : devices) out.push_back("uci add_list " + sec + ".ports=" + Q(d));
    return out;
  }
  // The new section has no name and is addressed as "@device[-1]", the last device section. That
  // is the one just added only because these lines run in this order within the same batch.
  out.push_back("uci add network device");
  out.push_back("uci set network.@device[-1].type='bridge'");
  out.push_back("uci set network.@device[-1].name=" + Q(bridge));
  for (const std::string& d : devices) out.push_back("uci add_list network.@device[-1].ports=" + Q(d));
  return out;
}

std::vector<std::string> BuildInterfacePlan(const NetworkInterfaceConfig& config, const std::string& device,
                                            bool bridged, bool has_device) {
  // Setting the section to "interface" creates it or keeps its type before the protocol is
  // written.
  const std::string sec = "network." + Q(config.name);
  std::vector<std::string> out = {
      "uci set " + sec + "=interface",
      "uci set " + sec + ".proto=" + Q(config.proto),
  };
  // A bridged interface always gets "br-<name>". A plain set overwrites the old value, so no
  // delete is needed.
  if (bridged) {
    out.push_back("uci set " + sec + ".device=" + Q(device));
    return out;
  }
  // Example: "wan" with device "eth1" and an existing device gives a delete line, then a set to
  // eth1. With no devices the old value is still deleted and nothing replaces it.
  if (has_device) out.push_back("uci del " + sec + ".device");
  if (!device.empty()) out.push_back("uci set " + sec + ".device=" + Q(device));
  return out;
}

std::vector<std::string> BuildFirewallBindingPlan(const NetworkInterfaceConfig& config,
                                                  const std::vector<FirewallZoneSnapshot>& zones) {
  // An interface that any zone already lists keeps that zone, even when the request asks for a
  // different one.
  for (const FirewallZoneSnapshot& z : zones) {
    if (Contains(z.networks, config.name)) return {};  // it keeps the zone it is in
  }
  // The search runs backwards, so when several zones share the requested name the last one in the
  // tree wins.
  auto it = std::find_if(zones.rbegin(), zones.rend(),
                         [&](const FirewallZoneSnapshot& z) { return z.name == config.firewall_type; });
  if (it == zones.rend()) return {};
  return {"uci add_list firewall." + Q(it->section_name) + ".network=" + Q(config.name)};
}

std::vector<std::string> NormalizeDevicesWith(const std::string& name, const std::vector<std::string>& devices,
                                              const LinkExistsFn& exists) {
  std::vector<std::string> out = devices;
  // Only "lan" gets extra links. Every other name returns the request's devices unchanged.
  if (name != "lan") return out;
  for (const char* vm : {"dsm-ext", "pve-ext", "vm-ext"}) {
    if (exists(vm)) out.emplace_back(vm);
  }
  return out;
}

CommandPlan Service::Plan(const std::vector<const NetworkInterfaceConfig*>& configs, const Snapshot& snap) {
  CommandPlan plan;
  std::set<std::string> requested;
  // Duplicate names collapse in this set, but every config is still planned separately below.
  for (const NetworkInterfaceConfig* c : configs) requested.insert(c->name);
  // The view lists the running interfaces; only those the file holds get a
  // delete line.
  std::vector<std::string> gone;
  for (const NetworkInterfaceInfo& i : snap.interfaces) {
    // Example: the view lists lan, wan and guest, the request keeps lan and wan, and the file has
    // a "guest" section, so gone is [guest]. A running interface with no section gets no delete
    // line.
    if (!requested.contains(i.name) && snap.interface_sections.contains(i.name)) gone.push_back(i.name);
  }
  plan.delete_commands = BuildDeleteCommands(gone, snap.firewall_zones);
  for (const NetworkInterfaceConfig* c : configs) {
    std::vector<std::string> devices = store_->NormalizeDevices(c->name, c->devices);
    // Bridging depends on the request's own device count, not the normalized list. "lan" is always
    // bridged, "opt" with ["eth2"] uses eth2 directly, and "opt" with ["eth2","eth3"] gets br-opt.
    const bool bridged = c->devices.size() >= 2 || c->name == "lan";
    std::string device;
    if (bridged) {
      plan.bridge_commands.push_back(BuildBridgePlan(*c, devices, snap.device_sections));
      device = "br-" + c->name;
    } else if (!devices.empty()) {
      device = devices.front();
    }
    auto sec = snap.interface_sections.find(c->name);
    // A section that is missing counts as having no device, so no delete line is written.
    const bool has_device = sec != snap.interface_sections.end() && sec->second;
    plan.interface_commands.push_back(BuildInterfacePlan(*c, device, bridged, has_device));
    if (auto fw = BuildFirewallBindingPlan(*c, snap.firewall_zones); !fw.empty()) {
      plan.firewall_commands.push_back(std::move(fw));
    }
  }
  return plan;
}

Result<json::SDKNormalResponse> Service::ApplyConfigSet(const Context& ctx, const Input& in) {
  // Validation runs before any lock is taken or anything is read.
  if (Status s = ValidateInput(in); !s) return Fail(s.error());
  std::vector<const NetworkInterfaceConfig*> configs;
  for (const auto& c : in.configs) {
    if (c) configs.push_back(&*c);
  }
  const std::vector<std::string> packages = {"firewall", "network"};
  // The lock lives until `held` leaves scope at return. It therefore covers the snapshot, the
  // batches, the commit and any revert.
  ports::PackageLock held = store_->Lock({"firewall", "network"});
  Result<Snapshot> snap = store_->ReadSnapshot(ctx);
  if (!snap) return Fail(snap.error());
  CommandPlan plan = Plan(configs, *snap);
  Status s = store_->ApplyPlan(ctx, plan);
  // The packages are committed only when every batch succeeded.
  if (s) s = apply_->Apply(ctx, packages);
  if (!s) {
    // Nothing of this request may reach a later commit of either package.
    store_->Revert(ctx, packages);
    return Fail(s.error());
  }
  json::SDKNormalResponse r;
  // A success value of 0 marks the request as done.
  r.success = 0;
  return r;
}

}  // namespace tl::network::interfacewrite
