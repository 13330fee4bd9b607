// A LAN device's internet block and eqos speed limit as the router keeps
// them, read and written on private UCI trees of one configuration directory:
//
//  - the block: firewall "rule" sections that reject the device's MAC from
//    lan to wan (recognised as buildBlockedDeviceRule does, whatever their
//    section name), plus the nftables include that makes a block bite at
//    once: the section "tessalune_access_prepend" and the file
//    "tessalune-access.nft" beside the packages, one line per blocked MAC,
//    rebuilt from all block rules of the tree at every access write;
//  - the limit: the eqos "device" section whose last "ip" is the address
//    (BuildSpeedLimitWritePlan decides what goes and what is added).
//
//   ports::PackageLock held = ports::LockPackages({"firewall"});  // the caller's
//   Status s = policystore::writeDeviceAccessPolicyAt(policystore::deviceRestrictionConfigDir(),
//                                                     "AA:BB:CC:DD:EE:FF", false);
//   if (s) s = policystore::restartFirewallService(ctx);
//
// Every function here is the lock-held form: none takes a package lock. The
// callers (device policy store, eqos provider, group applier, network rules)
// hold "firewall" (which also covers the include file) or "eqos" from before
// their first read until their last reload or restore, in the order of
// docs/ARCHITECTURE.md. No service is restarted here: committing the package
// and announcing it, or restarting the firewall, is the caller's next step
// through the replaceable functions at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "models/device_policy.h"

namespace tl::uci {
class Tree;
}

namespace tl::policystore {

inline constexpr std::string_view kAccessIncludeSection = "tessalune_access_prepend";
inline constexpr std::string_view kAccessIncludeFile = "tessalune-access.nft";
// Temporary names of the include's writer (beside the include, swept).
inline constexpr std::string_view kAccessIncludeTempPrefix = ".tessalune-access-";

// dir + "/tessalune-access.nft".
std::string accessIncludePath(const std::string& dir);

// One change of a group batch: the device policy apply request (its "access"
// or "speed" part is the new value) and the device's policy before it (its
// "mac", "currentIPv4" and "displayName" name the device). Either may be
// missing; the batch writers refuse such a change.
struct groupBatchRestrictionChange {
  std::optional<models::DevicePolicyApplyRequest> request;
  std::optional<models::DevicePolicy> current;
};

// Whether a firewall is there to carry blocks: State "available",
// "unsupported" (Reason "firewall_unavailable") or "error" (Reason
// "status_unavailable").
struct DeviceCapability {
  std::string State;
  std::string Reason;
  bool operator==(const DeviceCapability&) const = default;
};

// ---- access ----

// False when the tree holds a block rule of the MAC (the speed-limit form of
// both compared as text: "aa:..." and "AA:..." are one device, "AA-..." and
// "AA:..." two). Errors: the load error, "fetch firewall rules failed"; a
// caller that must answer anyway reads access as allowed.
Result<bool> readDeviceAccessPolicyAt(const std::string& dir, std::string_view mac);

// The rule change in a tree with "firewall" loaded: removes every block rule
// of the MAC (another writer's too), then, to block, adds the rule
// "tessalune_block_<compact MAC in lower case>" with "name", "src", "dest",
// "target", "proto", "src_mac" in that order. A block for a MAC that is
// blank once trimmed is refused ("set access policy"): a rule without
// "src_mac" would cut every LAN device off.
Status mutateDeviceAccessPolicyTree(uci::Tree& tree, std::string_view mac, bool network_access);

// Puts the include section last in the tree's "firewall" ("type" nftables,
// "path" include_path, "position" chain-prepend, "chain" forward) and writes
// the include file from every block rule of the tree: one line per distinct
// 6-byte MAC, sorted; empty when nothing is blocked. The file goes through a
// unique temporary file beside it (mode 0600, a missing directory made
// 0755), flushed and renamed; a failure leaves the old file. The file is
// written before the tree is committed: when the caller's commit then fails
// it restores both.
Status syncImmediateAccessRules(uci::Tree& tree, const std::string& include_path);

// Load "firewall" of dir, rule change, include rebuild, commit.
Status writeDeviceAccessPolicyAt(const std::string& dir, std::string_view mac, bool network_access);

// All changes in one tree (each needs its request, the request's "access"
// part, and the current policy: else "invalid access batch change"),
// stopping at the first error with nothing written; then one include
// rebuild and one commit. An empty batch still rebuilds and commits.
Status writeDeviceAccessPolicyBatchAt(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes);

// Looks at dir/firewall.
DeviceCapability firewallCapabilityAt(const std::string& dir);

// ---- eqos speed ----

// One device's limit as read: the first "device" section whose last "ip" is
// the address; all empty when none.
struct speedPolicySnapshot {
  std::string Section;
  int64_t Upload = 0;    // Mbit/s
  int64_t Download = 0;  // Mbit/s
  bool operator==(const speedPolicySnapshot&) const = default;
};

// Errors: the load error, "fetch eqos rules failed". A limit that is not a
// plain decimal number reads 0 (" 10" included); one beyond 64 bits reads as
// the nearest limit.
Result<speedPolicySnapshot> readDeviceSpeedPolicyAt(const std::string& dir, std::string_view ip);

// The option's last value of a loaded "eqos" tree: missing or blank gives 0
// and no error; otherwise the untrimmed text as a signed decimal 64-bit
// number, with the parser's value and error (0 and "invalid syntax" for
// text that is not a number, the nearest limit and "value out of range").
std::pair<int64_t, Status> parseSpeedValue(uci::Tree& tree, std::string_view section, std::string_view option);

// Enabled: replaces the address's first section by "tessalune_speed_<12 hex
// of the address's SHA-256>" ("ip", "download", "upload", "comment" the
// display name made safe). Disabled: removes that first section only. Other
// sections of the address stay.
Status writeDeviceSpeedPolicyAt(const std::string& dir, std::string_view ip, std::string_view mac,
                                std::string_view comment, bool enabled, int64_t upload, int64_t download);

// Lifting a limit for good: removes every "device" section whose last "ip"
// is one of the addresses (each trimmed; blanks skipped), duplicates
// included, in one tree and one commit. "rate limit IPv4 address is
// unavailable" when no address is left. Limits filed under another address
// of the device would otherwise stay in force.
Status removeDeviceSpeedPoliciesAt(const std::string& dir, const std::vector<std::string>& addresses);

// All changes in one tree, each seeing the earlier ones (each needs its
// request, the request's "speed" and the current policy: else "invalid
// speed batch change"), nothing written on an error; one commit. An empty
// batch commits the package unchanged.
Status writeDeviceSpeedPolicyBatchAt(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes);

// ---- the steps that touch the system ----

// The port the writers' callers reach the system through (the device policy
// store, the eqos provider, the group batch): one per process, built by the
// back end; tests hand in their own.
class DeviceRestrictionSystem {
 public:
  virtual ~DeviceRestrictionSystem() = default;
  // The configuration directory the writers work in.
  virtual std::string ConfigDir() = 0;
  // Commits and announces each package (applyDeviceRestrictionConfigs).
  virtual Status ApplyConfigs(const Context& ctx, const std::vector<std::string>& packages) = 0;
  // Commits and restarts the firewall (restartFirewallService).
  virtual Status RestartFirewall(const Context& ctx) = 0;
};
// Over the three functions below (device_restriction_system.cpp).
std::shared_ptr<DeviceRestrictionSystem> NewSystemDeviceRestrictionSystem();

// uci::ConfigDir(), the directory of the "dhcp" package (/etc/config on the
// router).
std::string deviceRestrictionConfigDir();
// For each package: "uci commit <p>" and its "config.change" event, each
// line checked (exec::UciCommitAndApplyChecked): the first failure is the
// error and nothing after it runs.
Status applyDeviceRestrictionConfigs(const Context& ctx, const std::vector<std::string>& packages);
// "uci commit firewall", then "/etc/init.d/firewall restart", no time-out;
// a failed commit is the error and the restart does not run.
Status restartFirewallService(const Context& ctx);

}  // namespace tl::policystore
