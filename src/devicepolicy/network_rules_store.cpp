/*
 * Builds the network rule list from the device policy's reservation and speed lists and from the
 * gateway policy's hosts, and deletes rules through one step per kind. Read indexes the device
 * inventory and collects pending rules, each with the device it matched. It then fills in the
 * device fields or marks the rule orphaned, sorts the list and versions it. Apply snapshots the
 * rule files, runs each rule's deleter in order, and on the first failure restores every snapshot.
 * The constructor fills any step left empty with a system step that uses the options' runner,
 * dnsmasq settings and directory.
 */
#include "devicepolicy/network_rules_store.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "devicepolicy/device_policy.h"
#include "devices/device_inventory.h"
#include "gateway/gateway_catalogue.h"
#include "gateway/gateway_policy.h"
#include "net/address.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"
#include "uci/uci.h"

namespace tl::devicepolicy {
namespace {

// The display name given to every rule with no matched device.
constexpr std::string_view kOrphanedName = "离线或未知设备";
// The summary of a route whose target is not in the gateway index.
constexpr std::string_view kUnknownRouteName = "未知路线";
// Blank, middle dot U+00B7, blank.
constexpr std::string_view kSummarySeparator = " \u00b7 ";

using devices::DeviceInventoryItem;

// The inventory's devices by normalised MAC and by every current address;
// a later device replaces an earlier one under the same key.
struct DeviceIndex {
  // The maps' pointers address items inside this list; the list is moved in before any pointer is
  // taken.
  devices::InventoryList list;  // keeps the items alive
  std::map<std::string, const DeviceInventoryItem*> by_mac;
  std::map<std::string, const DeviceInventoryItem*> by_addr;

  const DeviceInventoryItem* MAC(const std::string& normalised) const {
    auto it = by_mac.find(normalised);
    return it == by_mac.end() ? nullptr : it->second;
  }
  const DeviceInventoryItem* Addr(const std::string& addr) const {
    auto it = by_addr.find(addr);
    return it == by_addr.end() ? nullptr : it->second;
  }
};

// Empty when there is no inventory or its snapshot fails: every rule is
// then orphaned, and nothing is reported.
DeviceIndex IndexDevices(const Context& ctx, devices::DeviceInventorySnapshotter* inventory) {
  DeviceIndex idx;
  if (inventory == nullptr) return idx;
  Result<devices::InventoryList> got = inventory->Snapshot(ctx);
  if (!got || !*got || !(*got)->result) return idx;
  idx.list = std::move(*got);
  for (const DeviceInventoryItem& d : idx.list->result->devices) {
    // A MAC that does not normalise keys nothing: such a device must not
    // take every rule whose own MAC does not normalise either.
    if (std::string key = net::NormalizeInventoryMAC(d.mac); !key.empty()) idx.by_mac[key] = &d;
    // Addresses are keyed exactly as the inventory reports them, without normalising, so a lookup
    // matches only the same text.
    for (const devices::DeviceInventoryAddress& a : d.addresses.current) idx.by_addr[a.address] = &d;
  }
  return idx;
}

// A rule before its device fields are settled; a null device means it will be marked orphaned.
struct PendingRule {
  NetworkRule rule;
  const DeviceInventoryItem* device = nullptr;
};

std::string StaticRuleSummary(const dhcp::LANStaticAssigned& r) {
  std::string out = r.assignedIP;
  if (!r.hostname.empty()) {
    if (!out.empty()) out += kSummarySeparator;
    out += r.hostname;
  }
  return out;
}

// Both figures are printed as the integers the record holds, with the unit written once at the
// end: 10 and 50 give "<upload label> 10 · <download label> 50 Mbit/s".
std::string SpeedRuleSummary(const policystore::LANCtrlSpeedLimitItem& r) {
  return "上传 " + std::to_string(r.uploadSpeed) + std::string(kSummarySeparator) + "下载 " +
         std::to_string(r.downloadSpeed) + " Mbit/s";
}

// Route rules are matched to devices by MAC only; a MAC that normalises to empty finds no device,
// since the index never keys an empty MAC.
void AddRouteRules(const Context& ctx, gateway::GatewayPolicyModule& gw, const DeviceIndex& devices,
                   std::vector<PendingRule>& out) {
  Result<gateway::gatewayPolicySnapshot> snap = gw.ReadState(ctx);
  if (!snap) return;  // no route rules, and nothing reported
  gateway::GatewayTargetIndex index = gateway::buildGatewayTargetIndex(*snap);
  for (const gateway::gatewayPolicyHost& host : snap->Hosts) {
    std::string target = gateway::gatewayHostTarget(index, host.TagName);
    if (target == "default") continue;  // following the network default is no rule
    const std::string mac = net::NormalizeInventoryMAC(host.MAC);
    // The id hashes the normalised MAC, so the same host written in another notation keeps its id,
    // while mac keeps the text as the policy holds it.
    PendingRule p{.rule = {.id = stableNetworkRuleID("route", {mac, target}),
                           .kind = "route",
                           .mac = host.MAC,
                           .targetId = target},
                  .device = devices.MAC(mac)};
    NetworkRule& r = p.rule;
    // A target missing from the index cannot be summarised or checked, so the rule is marked
    // unsupported and points back to the default.
    auto it = index.targets.find(target);
    if (it == index.targets.end()) {
      r.summary = kUnknownRouteName;
      r.status = "unsupported";
      r.issueCode = "gateway_target_missing";
      r.nextAction = "restore_default_or_choose";
    } else {
      const gateway::GatewayTarget& t = it->second.Public;
      r.summary = t.name;
      if (!t.gateway.empty()) r.summary += std::string(kSummarySeparator) + t.gateway;
      // An unreachable gateway is named first, whether or not the target is
      // supported.
      if (!t.gateway.empty() && snap->UnreachableGateways.contains(t.gateway)) {
        r.status = "unreachable";
        r.issueCode = "gateway_unreachable";
        r.nextAction = "check_gateway_or_restore_default";
      } else if (t.supported) {
        r.status = "active";
      } else {
        r.status = "unsupported";
        r.issueCode = "gateway_target_unsupported";
        r.nextAction = "restore_default_or_edit";
      }
    }
    out.push_back(std::move(p));
  }
}

class SystemNetworkRulesStore final : public networkRulesStore {
 public:
  // Each step left empty is filled here. Several of the lambdas capture this, so the store must
  // stay where it was built.
  explicit SystemNetworkRulesStore(SystemNetworkRulesStoreOptions o) : o_(std::move(o)) {
    NetworkRulesStoreSteps& s = o_.steps;
    if (!s.snapshot) s.snapshot = snapshotNetworkRuleFiles;
    if (!s.reload_services) {
      s.reload_services = [this](const Context& ctx) {
        return reloadNetworkRuleServices(ctx, *o_.runner, o_.root);
      };
    }
    if (!s.restore) {
      // The default restore looks up o_.steps.reload_services when it runs, so a replaced reload
      // step is used by the restore too.
      s.restore = [this](const Context& ctx, const std::vector<networkRulesFileSnapshot>& snaps) {
        return restoreNetworkRuleFiles(ctx, snaps, o_.steps.reload_services);
      };
    }
    if (!s.static_deleter) {
      s.static_deleter = [this](const Context& ctx, const NetworkRule& rule) {
        // The file change comes first, and dnsmasq is reloaded and verified only after it
        // succeeds. Either failure becomes the rule's failure, which makes Apply restore the
        // files.
        if (Status st = clearNetworkRuleStaticAt(Dir(), rule.mac); !st) return st;
        return dhcp::reloadAndVerifyDnsmasq(ctx, *o_.runner, o_.dnsmasq);
      };
    }
    if (!s.route_deleter) {
      s.route_deleter = [this](const Context& ctx, const NetworkRule& rule) {
        if (Status st = clearNetworkRuleRouteAt(Dir(), rule.mac); !st) return st;
        return dhcp::reloadAndVerifyDnsmasq(ctx, *o_.runner, o_.dnsmasq);
      };
    }
    if (!s.speed_access_deleter) {
      // Speed and access rules use the options' writer when one is given; otherwise every such
      // delete fails, which rolls back any earlier deletes in the same apply.
      s.speed_access_deleter = o_.speed_access ? o_.speed_access : [](const Context&, const NetworkRule&) -> Status {
        return Fail("speed limit writer is unavailable");
      };
    }
  }

  Result<networkRulesSnapshot> Read(const Context& ctx) override {
    // Without a policy reader the whole read fails, while a missing inventory or gateway module
    // only leaves out device links or route rules.
    if (!o_.policy) return Fail(std::string(kDevicePolicyUnavailable));
    DeviceIndex devices = IndexDevices(ctx, o_.inventory.get());
    Result<std::optional<networkRulesPolicyLists>> lists = o_.policy(ctx);
    if (!lists) return Fail(lists.error());

    std::vector<PendingRule> pending;
    // An empty optional from the reader means there are no policy lists: no static, speed or
    // access rules, though route rules can still appear.
    if (*lists) {
      for (const dhcp::LANStaticAssigned& rec : (*lists)->Static) {
        // A reservation with neither an address nor a host name makes no rule.
        if (rec.assignedIP.empty() && rec.hostname.empty()) continue;
        const std::string mac = net::NormalizeInventoryMAC(rec.assignedMac);
        pending.push_back({.rule = {.id = stableNetworkRuleID("static", {mac, rec.assignedIP, rec.hostname}),
                                    .kind = "static",
                                    .mac = rec.assignedMac,
                                    .ip = rec.assignedIP,
                                    .status = "active",
                                    .summary = StaticRuleSummary(rec)},
                           .device = devices.MAC(mac)});
      }
      for (const policystore::LANCtrlSpeedLimitItem& rec : (*lists)->Speed) {
        // A record with networkAccess set becomes a speed rule; one without it becomes an access
        // rule with the fixed block summary. The two kinds hash the same parts and differ only by
        // kind.
        const std::string kind = rec.networkAccess ? "speed" : "access";
        const std::string mac = net::NormalizeInventoryMAC(rec.mac);
        const DeviceInventoryItem* dev = devices.MAC(mac);
        // Only speed and access rules fall back to the device holding the rule's address when no
        // device matches the MAC.
        if (dev == nullptr) dev = devices.Addr(rec.ip);
        pending.push_back({.rule = {.id = stableNetworkRuleID(kind, {mac, rec.ip}),
                                    .kind = kind,
                                    .mac = rec.mac,
                                    .ip = rec.ip,
                                    .status = "active",
                                    .summary = rec.networkAccess ? SpeedRuleSummary(rec) : "禁止联网"},
                           .device = dev});
      }
    }
    if (o_.gateway) AddRouteRules(ctx, *o_.gateway, devices, pending);

    networkRulesSnapshot out;
    out.Rules.reserve(pending.size());
    for (PendingRule& p : pending) {
      NetworkRule& r = p.rule;
      if (p.device != nullptr) {
        r.deviceId = p.device->device_id;
        r.displayName = p.device->display_name;
        // A rule whose source had no MAC takes the matched device's MAC.
        if (r.mac.empty()) r.mac = p.device->mac;
      } else {
        // A route's issue and next action stay: they still say what to do.
        r.orphaned = true;
        // Orphaning replaces any status set earlier, including unreachable and unsupported.
        r.status = "orphaned";
        r.displayName = kOrphanedName;
      }
      out.Rules.push_back(std::move(r));
    }
    // Matched rules come before orphaned ones because false sorts first, then the order is by
    // display name, kind and id; stable_sort keeps collection order for exact ties.
    std::stable_sort(out.Rules.begin(), out.Rules.end(), [](const NetworkRule& a, const NetworkRule& b) {
      return std::tie(a.orphaned, a.displayName, a.kind, a.id) < std::tie(b.orphaned, b.displayName, b.kind, b.id);
    });
    // The version hashes the sorted list, so a plan's version still matches only while every
    // listed field of every rule is unchanged.
    out.Version = versionNetworkRules(out.Rules);
    return out;
  }

  // One lock covers all three packages, since a single bulk delete can touch each of them.
  ports::PackageLock Lock() override { return o_.uci->LockAll({"dhcp", "eqos", "firewall"}); }

  Status Apply(const Context& ctx, const std::vector<NetworkRule>& rules) override {
    // Every rule file is snapshotted before the first delete, whatever kinds are selected.
    Result<std::vector<networkRulesFileSnapshot>> snaps = o_.steps.snapshot(networkRuleFilePaths(Dir()));
    if (!snaps) return Fail(snaps.error());
    for (const NetworkRule& rule : rules) {
      Status s = DeleteOne(ctx, rule);
      if (s) continue;
      // Rules deleted before this one come back too.
      return Fail(dhcp::rollbackOutcome(s.error(), o_.steps.restore(ctx, *snaps)));
    }
    return Ok();
  }

 private:
  // An empty dir in the options means the live UCI configuration directory.
  std::string Dir() const { return o_.dir.empty() ? uci::ConfigDir() : o_.dir; }

  Status DeleteOne(const Context& ctx, const NetworkRule& rule) {
    if (rule.kind == "static") return o_.steps.static_deleter(ctx, rule);
    if (rule.kind == "route") return o_.steps.route_deleter(ctx, rule);
    if (rule.kind == "speed" || rule.kind == "access") return o_.steps.speed_access_deleter(ctx, rule);
    // Any other kind fails, and that failure rolls back the deletes made before it.
    return Fail("unsupported network rule kind");
  }

  SystemNetworkRulesStoreOptions o_;
};

}  // namespace

// A null module gives a null reader, which Read then reports as the device policy being
// unavailable.
NetworkRulesPolicyReader DevicePolicyRulesReader(std::shared_ptr<DevicePolicyModule> policy) {
  if (!policy) return nullptr;
  return [policy = std::move(policy)](const Context& ctx) -> Result<std::optional<networkRulesPolicyLists>> {
    Result<DevicePolicyRulesResponse> reply = policy->ListRules(ctx);
    if (!reply) return Fail(reply.error());
    // A reply without a result gives no lists rather than an error.
    if (!reply->result) return std::nullopt;
    return networkRulesPolicyLists{.Static = reply->result->static_rules, .Speed = reply->result->speed};
  };
}

std::shared_ptr<networkRulesStore> NewSystemNetworkRulesStore(SystemNetworkRulesStoreOptions options) {
  // A missing UCI writer or runner is replaced by the system's; the inventory, gateway and speed
  // writer stay as given.
  if (!options.uci) options.uci = ports::NewSystemUciWriter();
  if (!options.runner) options.runner = ports::NewSystemCommandRunner();
  return std::make_shared<SystemNetworkRulesStore>(std::move(options));
}

std::shared_ptr<NetworkRulesModule> NewDefaultNetworkRulesModule(SystemNetworkRulesStoreOptions options) {
  return std::make_shared<NetworkRulesModule>(NewSystemNetworkRulesStore(std::move(options)));
}

}  // namespace tl::devicepolicy
