// The network rules' default store: it gathers every per-device rule the
// router's configuration holds into one sorted, versioned list, and deletes
// selected rules under a snapshot of the files they live in.
//
//   auto store = devicepolicy::NewSystemNetworkRulesStore({.inventory = inventory,
//                                                           .policy = read_policy_rules,
//                                                           .gateway = gateway,
//                                                           .speed_access = delete_speed_limit_locked});
//   Result<networkRulesSnapshot> snap = store->Read(ctx);
//   Status s = store->Apply(ctx, {snap->Rules[0]});
//
// It reads through other modules instead of parsing UCI itself: the device
// policy module's rule list (reservations, speed limits, blocks), the
// gateway module's DHCP snapshot and target index (routes) and the
// inventory (which device a rule belongs to). `Read` takes no lock and may
// see a half-done apply. `Apply` holds the "dhcp", "eqos" and "firewall"
// package locks ("firewall" covering the nftables access include) from
// before its snapshot until the last deletion, restore and reload are done,
// so no other writer's change falls between the snapshot and a restore; the
// deleters run in their lock-held forms and take no lock themselves.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/network_rules.h"
#include "dhcp/dhcp_records.h"
#include "dhcp/dnsmasq_write.h"
#include "policystore/speed_limit.h"

namespace tl::devices {
class DeviceInventorySnapshotter;
}
namespace tl::gateway {
class GatewayPolicyModule;
}
namespace tl::ports {
class CommandRunner;
class UciWriter;
}  // namespace tl::ports

namespace tl::devicepolicy {

// The device policy module's rule list: its reservations and its merged
// speed-limit and block records.
struct networkRulesPolicyLists {
  std::vector<dhcp::LANStaticAssigned> Static;
  std::vector<policystore::LANCtrlSpeedLimitItem> Speed;
};
// The device policy module's ListRules as the store needs it; nullopt for a
// reply without a result. The back end fills it.
using NetworkRulesPolicyReader = std::function<Result<std::optional<networkRulesPolicyLists>>(const Context&)>;
inline constexpr std::string_view kDevicePolicyUnavailable = "device policy module is unavailable";
class DevicePolicyModule;
// The reader over the device policy module's ListRules; none for a null
// module.
NetworkRulesPolicyReader DevicePolicyRulesReader(std::shared_ptr<DevicePolicyModule> policy);

// Deletes one rule and reloads what it changed; the caller holds the package
// locks.
using NetworkRuleDeleter = std::function<Status(const Context&, const NetworkRule&)>;

// One file as it was before an apply.
struct networkRulesFileSnapshot {
  std::string Path;
  std::string Data;
  mode_t Mode = 0;  // the permission bits
  bool Exists = false;
};

// The files an apply snapshots, in this order: dir's "dhcp", "eqos",
// "firewall", then the nftables access include beside them.
std::vector<std::string> networkRuleFilePaths(const std::string& dir);

// For each path in order: missing gives an entry with Exists false; a stat
// or read error is returned; else the bytes and the permission bits.
Result<std::vector<networkRulesFileSnapshot>> snapshotNetworkRuleFiles(const std::vector<std::string>& paths);
// For each entry in order, the first error returned at once: an existing one
// goes back through a temporary file beside it (the saved permission bits,
// flushed, renamed over the file), never written in place; a missing one is
// removed (already missing is fine). Then the reload.
Status restoreNetworkRuleFiles(const Context& ctx, const std::vector<networkRulesFileSnapshot>& snaps,
                               const std::function<Status(const Context&)>& reload);
// "/etc/init.d/dnsmasq reload", "/etc/init.d/firewall reload",
// "/etc/init.d/eqos restart" in this order, a script missing under root ("" on
// the router) skipped; the first failure is "<script>: <trimmed combined
// output>: <error>".
Status reloadNetworkRuleServices(const Context& ctx, ports::CommandRunner& runner, const std::string& root);

// On a private tree of dir (package "dhcp", loaded with force): every "host"
// section whose last "mac" normalises to the rule MAC's normal form loses
// "ip", "name" and "enabled" (its "mac", "tag" and "tag_title" stay); none
// matched is "address reservation rule no longer exists"; then commit. A MAC
// that does not normalise matches nothing.
Status clearNetworkRuleStaticAt(const std::string& dir, std::string_view mac);
// The same walk removing "tag" and "tag_title" (the reservation stays);
// none matched is "gateway route rule no longer exists".
Status clearNetworkRuleRouteAt(const std::string& dir, std::string_view mac);

// The steps of an apply that touch the system; a test replaces any of them
// (an unset one gets the default over the options).
struct NetworkRulesStoreSteps {
  std::function<Result<std::vector<networkRulesFileSnapshot>>(const std::vector<std::string>&)> snapshot;
  std::function<Status(const Context&, const std::vector<networkRulesFileSnapshot>&)> restore;
  std::function<Status(const Context&)> reload_services;
  NetworkRuleDeleter static_deleter;  // clearNetworkRuleStaticAt, then dnsmasq reload and check
  NetworkRuleDeleter route_deleter;   // clearNetworkRuleRouteAt, then dnsmasq reload and check
  NetworkRuleDeleter speed_access_deleter;  // the options' speed_access
};

struct SystemNetworkRulesStoreOptions {
  // Each may be null: no inventory orphans every rule, no gateway module
  // lists no route, no policy reader fails every read.
  std::shared_ptr<devices::DeviceInventorySnapshotter> inventory;
  NetworkRulesPolicyReader policy;
  std::shared_ptr<gateway::GatewayPolicyModule> gateway;
  // The LAN speed-limit writer's delete of the rule's IP and MAC in its
  // lock-held form (it removes the eqos section of the IP and the block
  // rule of the MAC, rebuilds the access include, commits and announces
  // eqos and firewall). The back end fills it; unset, such a delete fails.
  NetworkRuleDeleter speed_access;
  std::shared_ptr<ports::UciWriter> uci;         // the package locks; default the system writer
  std::shared_ptr<ports::CommandRunner> runner;  // reloads; default the system runner
  std::string dir;  // the configuration directory; "" is uci::ConfigDir() at each apply
  std::string root;  // where the init scripts are looked for ("" on the router)
  dhcp::DnsmasqCheckOptions dnsmasq;
  NetworkRulesStoreSteps steps;
};
std::shared_ptr<networkRulesStore> NewSystemNetworkRulesStore(SystemNetworkRulesStoreOptions options);

// The module over the system store.
std::shared_ptr<NetworkRulesModule> NewDefaultNetworkRulesModule(SystemNetworkRulesStoreOptions options);

}  // namespace tl::devicepolicy
