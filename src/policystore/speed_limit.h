// The router's first-generation per-device speed limits (eqos "device"
// sections keyed by IPv4 address) and internet blocks (firewall rules that
// reject a MAC from lan to wan): the plan of one rule write, its writer on a
// private tree, the list readers and the merge the LAN control page shows.
// Pure helpers and readers only; the use cases that hold the package locks
// and run commit-and-apply live with their callers.
//
//   auto matches = policystore::ReadRuleMatches();          // under the eqos and firewall locks
//   auto plan = policystore::BuildSpeedLimitWritePlan(matches->eqos, matches->firewall, in);
//   Status s = policystore::applySpeedLimitPlanAt(uci::ConfigDir(), plan);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "devices/network_device_list.h"
#include "json/json.h"

namespace tl::uci {
class Tree;
}

namespace tl::policystore {

// The packages a device's speed limit (eqos) and its block rule (firewall)
// live in.
inline constexpr std::string_view kEqosPackage = "eqos";
inline constexpr std::string_view kFirewallPackage = "firewall";

struct SpeedLimitWriteInput {
  std::string Action;
  std::string IP;
  std::string MAC;
  bool NetworkAccess = false;
  int64_t UploadSpeed = 0;    // Mbit/s
  int64_t DownloadSpeed = 0;  // Mbit/s
  std::string Comment;
};

// One stored rule section: an eqos "device" (MatchIP its "ip") or a firewall
// block rule (MatchMAC its "src_mac" in the speed-limit form).
struct SpeedLimitRuleMatch {
  std::string Config;       // "eqos" or "firewall"
  std::string SectionName;  // display name, "@device[2]" for an unnamed one
  std::string MatchIP;
  std::string MatchMAC;
  bool operator==(const SpeedLimitRuleMatch&) const = default;
};

struct SpeedLimitWritePlan {
  SpeedLimitWriteInput Input;
  std::vector<SpeedLimitRuleMatch> DeleteSections;  // at most the eqos match, then the firewall match
  bool AddSpeedLimit = false;
  bool AddBlockRule = false;
};

struct SpeedLimitModuleInput {
  bool Enabled = false;
  int64_t UploadSpeed = 0;
  int64_t DownloadSpeed = 0;
};

struct SpeedLimitStatus {
  bool Installed = false;
  bool Enabled = false;
  int64_t UploadSpeed = 0;
  int64_t DownloadSpeed = 0;
};

// Request of "speedLimitConfig/" and one entry of the limited-device list;
// every key left out when empty, "hostname" last.
struct LANCtrlSpeedLimitItem {
  std::string action;
  std::string comment;
  int64_t downloadSpeed = 0;
  bool enabled = false;
  std::string ip;
  std::string mac;
  bool networkAccess = false;
  int64_t uploadSpeed = 0;
  std::string hostname;
  bool operator==(const LANCtrlSpeedLimitItem&) const = default;
};
void to_json(json::Value& v, const LANCtrlSpeedLimitItem& r);
Status FromJSON(const json::Value& v, LANCtrlSpeedLimitItem& r);

// ---- forms and names ----

// Trimmed, letters upper-cased, separators kept: the form every MAC
// comparison of speed limits and blocks is made in.
std::string normalizeLanSpeedLimitedDeviceMAC(std::string_view mac);
// "BL_" + the speed-limit form with every ':' removed.
std::string buildBlockedRuleName(std::string_view mac);
// "tessalune_speed_" + 12 hex digits of the SHA-256 of the IP as given.
std::string speedSectionName(std::string_view ip);
// "tessalune_block_" + 12 hex digits of the SHA-256 of the MAC's form.
std::string blockSectionName(std::string_view mac);
// Six hex pairs joined by ':' or by '-' (one kind throughout).
bool validSpeedLimitMAC(std::string_view mac);

// Trimmed, cut to 64 code points, U+0027 -> U+2019, controls -> blank,
// trimmed again; a trailing run of backslashes becomes U+FF3C each, so the
// comment reads back from the file.
std::string safeSpeedPolicyComment(std::string_view text);

// A firewall rule is a block when "src_mac" is non-empty after trimming,
// "name" begins with "BL_" and "target" is exactly "REJECT"; the item then
// carries the MAC's form, networkAccess false and enabled true.
std::pair<LANCtrlSpeedLimitItem, bool> buildBlockedDeviceRule(std::string_view src_mac, std::string_view name,
                                                              std::string_view target);
// A limit entry; speeds base 10, 0 when unparsable.
LANCtrlSpeedLimitItem buildSpeedLimitRule(std::string_view ip, std::string_view upload, std::string_view download,
                                          std::string_view comment);
// Enabled only for exactly "1"; speeds base 10, 0 when missing or unparsable.
SpeedLimitStatus buildSpeedLimitStatus(bool installed, std::string_view enabled, std::string_view upload,
                                       std::string_view download);

// ---- one rule write ----

// First match whose MatchIP equals ip byte for byte; an empty ip matches
// nothing (it would otherwise hit any section without an "ip").
std::optional<SpeedLimitRuleMatch> findSpeedLimitRuleMatchByIP(const std::vector<SpeedLimitRuleMatch>& matches,
                                                               std::string_view ip);
// First match whose MAC form equals mac's; an empty mac matches nothing.
std::optional<SpeedLimitRuleMatch> findSpeedLimitRuleMatchByMAC(const std::vector<SpeedLimitRuleMatch>& matches,
                                                                std::string_view mac);

SpeedLimitWritePlan BuildSpeedLimitWritePlan(const std::vector<SpeedLimitRuleMatch>& eqos,
                                             const std::vector<SpeedLimitRuleMatch>& firewall,
                                             const SpeedLimitWriteInput& in);
inline bool PlanIsEmpty(const SpeedLimitWritePlan& p) {
  return p.DeleteSections.empty() && !p.AddSpeedLimit && !p.AddBlockRule;
}

// Deletes (each resolved against the package as loaded, so "@device[N]"
// names the section that was read), then the adds. Needs the packages the
// plan touches loaded in `tree`.
Status applySpeedLimitPlanToTree(uci::Tree& tree, const SpeedLimitWritePlan& plan);
// A fresh tree on dir: forced loads of what the plan touches, the plan,
// then, when it touches "firewall", the access include rebuilt from the
// tree's block rules (syncImmediateAccessRules, file dir/tessalune-access.nft),
// commit. Nothing is written on any error before the include rebuild.
Status applySpeedLimitPlanAt(const std::string& dir, const SpeedLimitWritePlan& plan);

// ---- readers over the process-wide tree (forced reloads) ----

struct SpeedLimitRuleMatches {
  std::vector<SpeedLimitRuleMatch> eqos;
  std::vector<SpeedLimitRuleMatch> firewall;
};
// "fetch eqos device failed" / "fetch firewall rule failed".
Result<SpeedLimitRuleMatches> ReadRuleMatches();

struct SpeedLimitRuleLists {
  std::vector<LANCtrlSpeedLimitItem> blocks;
  std::vector<LANCtrlSpeedLimitItem> limits;
};
// "eqos device section not found" / "firewall rule section not found".
Result<SpeedLimitRuleLists> ReadRuleLists();

// "@eqos[0]"'s last "enabled", "upload", "download"; never fails.
SpeedLimitStatus ReadSpeedLimitStatus(bool installed);

// DHCP host sections' MAC (trimmed, upper-cased) to name; an unreadable
// package gives an empty map.
std::map<std::string, std::string> ReadSpeedLimitHostnames();

// ---- the limited-device list ----

struct LanSpeedLimitedDeviceInventorySnapshot {
  std::map<std::string, devices::DeviceInfo> DeviceByMAC;  // speed-limit MAC form
  std::map<std::string, devices::DeviceInfo> DeviceByIP;   // IPv4 as listed
};
// Neighbours with both an IPv4 address and a MAC; later ones replace earlier.
LanSpeedLimitedDeviceInventorySnapshot buildLanSpeedLimitedDeviceInventory(
    const std::vector<devices::DeviceInfo>& neighbours);
// Limits first (a limit on a blocked neighbour's IP carries its MAC and
// networkAccess false), then the blocks of present neighbours.
std::vector<LANCtrlSpeedLimitItem> mergeLanSpeedLimitedDeviceLists(const std::vector<LANCtrlSpeedLimitItem>& blocks,
                                                                   const std::vector<LANCtrlSpeedLimitItem>& limits,
                                                                   const LanSpeedLimitedDeviceInventorySnapshot& inv);
// Each item's hostname: the name for its MAC's form, or "".
void attachLanSpeedLimitedHostnames(std::vector<LANCtrlSpeedLimitItem>& items,
                                    const std::map<std::string, std::string>& names);

}  // namespace tl::policystore
