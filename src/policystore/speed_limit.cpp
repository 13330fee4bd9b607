/*
 * Turns stored eqos device sections and firewall reject rules into LAN speed-limit items, and
 * turns one requested change into a write plan and then into UCI edits. A write goes through
 * ReadRuleMatches, then BuildSpeedLimitWritePlan, then applySpeedLimitPlanAt. That last step loads
 * a private tree, applies the plan's deletes before its adds, rebuilds the access include when
 * firewall is touched, and commits. The read side uses the process-wide UCI state: ReadRuleLists
 * gives blocks and limits, mergeLanSpeedLimitedDeviceLists joins them with a neighbour inventory,
 * and attachLanSpeedLimitedHostnames labels them from DHCP hosts. Every MAC comparison and every
 * MAC-derived name uses the same trimmed, upper-cased form, so spellings that differ only in case
 * or surrounding blanks meet.
 */
#include "policystore/speed_limit.h"

#include "core/sha256.h"
#include "core/text.h"
#include "json/record.h"
#include "policystore/device_restriction.h"
#include "uci/uci.h"

namespace tl::policystore {
namespace {

// Empty or unparsable text gives 0, so a missing speed option reads as 0 instead of failing the
// whole read.
int64_t ParseSpeed(std::string_view text) { return ParseDecimalInt64(text).value_or(0); }

// Encodes one code point as UTF-8: 1 byte below U+0080, 2 below U+0800, 3 below U+10000, else 4,
// with each continuation byte carrying 6 bits under the 10xxxxxx mark. Example: U+2019 gives E2 80
// 99.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Accepts both letter cases, so validSpeedLimitMAC takes a MAC before or after normalization.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Keys are written in the order of these calls, which puts "hostname" last.
void to_json(json::Value& v, const LANCtrlSpeedLimitItem& r) {
  json::ObjectWriter(v)
      .OmitEmpty("action", r.action)
      .OmitEmpty("comment", r.comment)
      .OmitEmpty("downloadSpeed", r.downloadSpeed)
      .OmitEmpty("enabled", r.enabled)
      .OmitEmpty("ip", r.ip)
      .OmitEmpty("mac", r.mac)
      .OmitEmpty("networkAccess", r.networkAccess)
      .OmitEmpty("uploadSpeed", r.uploadSpeed)
      .OmitEmpty("hostname", r.hostname);
}

// The chained Gets fill r key by key, and the outcome is known only from in.status() at the end,
// so callers must check the returned Status before trusting r.
Status FromJSON(const json::Value& v, LANCtrlSpeedLimitItem& r) {
  json::ObjectReader in(v);
  in.Get("action", r.action)
      .Get("comment", r.comment)
      .Get("downloadSpeed", r.downloadSpeed)
      .Get("enabled", r.enabled)
      .Get("ip", r.ip)
      .Get("mac", r.mac)
      .Get("networkAccess", r.networkAccess)
      .Get("uploadSpeed", r.uploadSpeed)
      .Get("hostname", r.hostname);
  return in.status();
}

// Separators are kept, so "aa-bb-..." and "AA:BB:..." stay different forms; only case and
// surrounding blanks are made uniform.
std::string normalizeLanSpeedLimitedDeviceMAC(std::string_view mac) { return AsciiUpper(TrimSpace(mac)); }

// Example: " aa:bb:cc:dd:ee:ff" gives "BL_AABBCCDDEEFF", while a dash-separated MAC keeps its
// dashes. The "BL_" prefix is what buildBlockedDeviceRule looks for when rules are read back.
std::string buildBlockedRuleName(std::string_view mac) {
  std::string out = "BL_";
  for (char c : normalizeLanSpeedLimitedDeviceMAC(mac)) {
    if (c != ':') out += c;
  }
  return out;
}

// The same IP string always gives the same name, so writing it again targets the same section; the
// IP is hashed as given, with no trimming.
std::string speedSectionName(std::string_view ip) { return "tessalune_speed_" + Sha256Hex(ip).substr(0, 12); }

// The normalized MAC is hashed, so case differences map to one section, but colon and dash
// spellings of one MAC give different names.
std::string blockSectionName(std::string_view mac) {
  return "tessalune_block_" + Sha256Hex(normalizeLanSpeedLimitedDeviceMAC(mac)).substr(0, 12);
}

bool validSpeedLimitMAC(std::string_view mac) {
  // Separator positions are those with i % 3 == 2 (2, 5, 8, 11, 14), and every other position must
  // be a hex digit. The separator is taken from position 2, so "aa:bb-cc:..." fails at the mixed
  // one.
  if (mac.size() != 17) return false;
  const char sep = mac[2];
  if (sep != ':' && sep != '-') return false;
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i % 3 == 2 ? mac[i] != sep : !IsHex(mac[i])) return false;
  }
  return true;
}

std::string safeSpeedPolicyComment(std::string_view text) {
  std::string_view t = TrimSpace(text);
  std::string out;
  size_t runes = 0;
  // runes counts kept code points, invalid bytes included, so the loop stops after 64 of them even
  // if bytes remain.
  for (size_t i = 0; i < t.size() && runes < 64; ++runes) {
    Utf8Rune r = DecodeUtf8(t, i);
    // A byte that is no valid sequence counts as one character and is kept
    // as U+FFFD, so the file always holds valid UTF-8.
    char32_t cp = r.len == 0 ? char32_t{0xFFFD} : r.cp;
    i += r.len == 0 ? 1 : r.len;
    // A straight single quote becomes U+2019 and a control character a blank, which keeps the
    // stored value on one line and free of the quote character.
    if (cp == U'\'') cp = 0x2019;
    if (IsControlRune(cp)) cp = U' ';
    AppendUtf8(out, cp);
  }
  // Trimming again drops blanks that were made from controls at either end; the 64-point cut came
  // first, so the result can be shorter than 64.
  std::string trimmed(TrimSpace(out));
  // A value ending in a backslash does not read back from a UCI file.
  size_t end = trimmed.size();
  while (end > 0 && trimmed[end - 1] == '\\') --end;
  // Example: for "a" followed by two backslashes, end stops at 1 and run is 2, so the result is
  // "a" followed by two U+FF3C.
  const size_t run = trimmed.size() - end;
  trimmed.resize(end);
  for (size_t i = 0; i < run; ++i) trimmed += "\xEF\xBC\xBC";  // U+FF3C
  return trimmed;
}

std::pair<LANCtrlSpeedLimitItem, bool> buildBlockedDeviceRule(std::string_view src_mac, std::string_view name,
                                                              std::string_view target) {
  // All three conditions must hold; a rule that rejects a MAC but lacks the "BL_" name, or whose
  // target is not REJECT, is not a block and is left out of both matches and lists.
  if (TrimSpace(src_mac).empty() || !name.starts_with("BL_") || target != "REJECT") return {{}, false};
  // The MAC is stored in normalized form, so later lookups by MAC match it whatever the case or
  // blanks in the file.
  return {{.enabled = true, .mac = normalizeLanSpeedLimitedDeviceMAC(src_mac), .networkAccess = false}, true};
}

LANCtrlSpeedLimitItem buildSpeedLimitRule(std::string_view ip, std::string_view upload, std::string_view download,
                                          std::string_view comment) {
  // ip and comment are kept as read and mac stays empty; networkAccess starts true, and
  // mergeLanSpeedLimitedDeviceLists may clear it when the same device is also blocked.
  return {.comment = std::string(comment),
          .downloadSpeed = ParseSpeed(download),
          .ip = std::string(ip),
          .networkAccess = true,
          .uploadSpeed = ParseSpeed(upload)};
}

SpeedLimitStatus buildSpeedLimitStatus(bool installed, std::string_view enabled, std::string_view upload,
                                       std::string_view download) {
  // Only the exact string "1" enables, so "true" or " 1" read as disabled.
  return {.Installed = installed,
          .Enabled = enabled == "1",
          .UploadSpeed = ParseSpeed(upload),
          .DownloadSpeed = ParseSpeed(download)};
}

std::optional<SpeedLimitRuleMatch> findSpeedLimitRuleMatchByIP(const std::vector<SpeedLimitRuleMatch>& matches,
                                                               std::string_view ip) {
  if (ip.empty()) return std::nullopt;
  for (const SpeedLimitRuleMatch& m : matches) {
    if (m.MatchIP == ip) return m;
  }
  return std::nullopt;
}

std::optional<SpeedLimitRuleMatch> findSpeedLimitRuleMatchByMAC(const std::vector<SpeedLimitRuleMatch>& matches,
                                                                std::string_view mac) {
  // Both sides are normalized, so a stored "aa:bb:..." matches a request "AA:BB:...", but a
  // dash-separated spelling does not.
  const std::string want = normalizeLanSpeedLimitedDeviceMAC(mac);
  if (want.empty()) return std::nullopt;
  for (const SpeedLimitRuleMatch& m : matches) {
    if (normalizeLanSpeedLimitedDeviceMAC(m.MatchMAC) == want) return m;
  }
  return std::nullopt;
}

SpeedLimitWritePlan BuildSpeedLimitWritePlan(const std::vector<SpeedLimitRuleMatch>& eqos,
                                             const std::vector<SpeedLimitRuleMatch>& firewall,
                                             const SpeedLimitWriteInput& in) {
  // The input is kept in the plan because applySpeedLimitPlanToTree takes the IP, MAC, speeds and
  // comment from it.
  SpeedLimitWritePlan plan{.Input = in};
  // Existing sections for this IP and for this MAC are deleted whatever the action, so "delete"
  // yields only deletions, and add or modify first clear the old state. Example: modify with
  // NetworkAccess false on an IP that already has a limit deletes that eqos section and adds a
  // block rule.
  if (auto m = findSpeedLimitRuleMatchByIP(eqos, in.IP)) plan.DeleteSections.push_back(*m);
  if (auto m = findSpeedLimitRuleMatchByMAC(firewall, in.MAC)) plan.DeleteSections.push_back(*m);
  // Exactly one add is chosen: a device with network access gets a speed limit, and one without
  // gets a block rule. Any other action string leaves both flags false.
  if (in.Action == "add" || in.Action == "modify") {
    plan.AddSpeedLimit = in.NetworkAccess;
    plan.AddBlockRule = !in.NetworkAccess;
  }
  return plan;
}

Status applySpeedLimitPlanToTree(uci::Tree& tree, const SpeedLimitWritePlan& plan) {
  std::vector<std::string> eqos_del;
  std::vector<std::string> firewall_del;
  for (const SpeedLimitRuleMatch& d : plan.DeleteSections) {
    // A match from any package other than eqos or firewall fails the whole apply before the tree
    // is changed.
    if (d.Config == kEqosPackage) {
      eqos_del.push_back(d.SectionName);
    } else if (d.Config == kFirewallPackage) {
      firewall_del.push_back(d.SectionName);
    } else {
      return Fail("unsupported speed policy config");
    }
  }
  // Positions resolve against the package as read, before any removal.
  if (!eqos_del.empty()) {
    // All eqos names go in one call; deleting them one at a time could shift positional names such
    // as "@device[2]" after the first removal.
    if (Result<size_t> n = tree.DelSectionsResolved(kEqosPackage, eqos_del); !n) return Fail(n.error());
  }
  if (!firewall_del.empty()) {
    if (Result<size_t> n = tree.DelSectionsResolved(kFirewallPackage, firewall_del); !n) return Fail(n.error());
  }
  const SpeedLimitWriteInput& in = plan.Input;
  if (plan.AddSpeedLimit) {
    const std::string name = speedSectionName(in.IP);
    // Removing the hashed name first means the add replaces any section of that name left by an
    // earlier write for the same IP.
    tree.DelSection(kEqosPackage, name);
    if (Status s = tree.AddSection(kEqosPackage, name, "device"); !s) return s;
    // The && chain stops at the first failed Set; the section already added stays in the tree, but
    // the error return keeps applySpeedLimitPlanAt from reaching Commit.
    bool ok = tree.Set(kEqosPackage, name, "ip", {in.IP}) &&
              tree.Set(kEqosPackage, name, "download", {std::to_string(in.DownloadSpeed)}) &&
              tree.Set(kEqosPackage, name, "upload", {std::to_string(in.UploadSpeed)}) &&
              tree.Set(kEqosPackage, name, "comment", {safeSpeedPolicyComment(in.Comment)});
    if (!ok) return Fail("set speed policy");
  }
  if (plan.AddBlockRule) {
    const std::string name = blockSectionName(in.MAC);
    // The same replace-by-name step as for limits, keyed by the normalized MAC.
    tree.DelSection(kFirewallPackage, name);
    if (Status s = tree.AddSection(kFirewallPackage, name, "rule"); !s) return s;
    // The rule rejects every protocol from lan to wan for the normalized MAC; its "BL_" name and
    // REJECT target are exactly what buildBlockedDeviceRule requires, so it reads back as a block.
    bool ok = tree.Set(kFirewallPackage, name, "name", {buildBlockedRuleName(in.MAC)}) &&
              tree.Set(kFirewallPackage, name, "src", {"lan"}) && tree.Set(kFirewallPackage, name, "dest", {"wan"}) &&
              tree.Set(kFirewallPackage, name, "target", {"REJECT"}) &&
              tree.Set(kFirewallPackage, name, "proto", {"all"}) &&
              tree.Set(kFirewallPackage, name, "src_mac", {normalizeLanSpeedLimitedDeviceMAC(in.MAC)});
    if (!ok) return Fail("set access policy");
  }
  return Ok();
}

Status applySpeedLimitPlanAt(const std::string& dir, const SpeedLimitWritePlan& plan) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  // Only packages the plan touches are loaded, so a pure speed-limit write never loads firewall or
  // rebuilds the access include.
  bool eqos = plan.AddSpeedLimit;
  bool firewall = plan.AddBlockRule;
  for (const SpeedLimitRuleMatch& d : plan.DeleteSections) {
    eqos = eqos || d.Config == kEqosPackage;
    firewall = firewall || d.Config == kFirewallPackage;
  }
  if (eqos) {
    if (Status s = tree->LoadConfig(kEqosPackage, true); !s) return s;
  }
  if (firewall) {
    if (Status s = tree->LoadConfig(kFirewallPackage, true); !s) return s;
  }
  // Every failure up to here returns before Commit, so the UCI files stay unchanged.
  if (Status s = applySpeedLimitPlanToTree(*tree, plan); !s) return s;
  // A write that adds or removes block rules brings the access include in
  // line with them, so a device unblocked here is not left blocked by a
  // stale include line (the "firewall" lock covers the file too).
  if (firewall) {
    if (Status s = syncImmediateAccessRules(*tree, accessIncludePath(dir)); !s) return s;
  }
  // Commit runs after the include rebuild, so a failed rebuild leaves the UCI files unwritten.
  return tree->Commit();
}

Result<SpeedLimitRuleMatches> ReadRuleMatches() {
  (void)uci::LoadConfig(kEqosPackage, true);
  (void)uci::LoadConfig(kFirewallPackage, true);
  // The load results are discarded; only a failed section listing makes this reader fail.
  auto [device_sections, eqos_ok] = uci::GetSections(kEqosPackage, "device");
  if (!eqos_ok) return Fail("fetch eqos device failed");
  auto [rules, firewall_ok] = uci::GetSections(kFirewallPackage, "rule");
  if (!firewall_ok) return Fail("fetch firewall rule failed");
  SpeedLimitRuleMatches out;
  for (const std::string& name : device_sections) {
    // eqos matches carry only the IP and firewall matches only the MAC, which are the fields the
    // two find functions in BuildSpeedLimitWritePlan compare.
    out.eqos.push_back({std::string(kEqosPackage), name, uci::GetLast(kEqosPackage, name, "ip").first, ""});
  }
  for (const std::string& name : rules) {
    std::string src_mac = uci::GetLast(kFirewallPackage, name, "src_mac").first;
    auto [item, is_block] = buildBlockedDeviceRule(src_mac, uci::GetLast(kFirewallPackage, name, "name").first,
                                                   uci::GetLast(kFirewallPackage, name, "target").first);
    // Only rules that buildBlockedDeviceRule accepts become matches, so a plan can never delete an
    // unrelated firewall rule.
    if (is_block) out.firewall.push_back({std::string(kFirewallPackage), name, "", item.mac});
  }
  return out;
}

Result<SpeedLimitRuleLists> ReadRuleLists() {
  (void)uci::LoadConfig(kEqosPackage, true);
  (void)uci::LoadConfig(kFirewallPackage, true);
  auto [device_sections, eqos_ok] = uci::GetSections(kEqosPackage, "device");
  if (!eqos_ok) return Fail("eqos device section not found");
  auto [rules, firewall_ok] = uci::GetSections(kFirewallPackage, "rule");
  if (!firewall_ok) return Fail("firewall rule section not found");
  SpeedLimitRuleLists out;
  // Blocks come from firewall rules and limits from eqos device sections; the two lists stay
  // separate until mergeLanSpeedLimitedDeviceLists joins them.
  for (const std::string& name : rules) {
    auto [item, is_block] = buildBlockedDeviceRule(uci::GetLast(kFirewallPackage, name, "src_mac").first,
                                                   uci::GetLast(kFirewallPackage, name, "name").first,
                                                   uci::GetLast(kFirewallPackage, name, "target").first);
    if (is_block) out.blocks.push_back(std::move(item));
  }
  for (const std::string& name : device_sections) {
    out.limits.push_back(buildSpeedLimitRule(
        uci::GetLast(kEqosPackage, name, "ip").first, uci::GetLast(kEqosPackage, name, "upload").first,
        uci::GetLast(kEqosPackage, name, "download").first, uci::GetLast(kEqosPackage, name, "comment").first));
  }
  return out;
}

SpeedLimitStatus ReadSpeedLimitStatus(bool installed) {
  (void)uci::LoadConfig(kEqosPackage, true);
  // Reads the switch and speeds of the first anonymous eqos section; a missing option gives "",
  // which makes Enabled false and the speed 0.
  return buildSpeedLimitStatus(installed, uci::GetLast(kEqosPackage, "@eqos[0]", "enabled").first,
                               uci::GetLast(kEqosPackage, "@eqos[0]", "upload").first,
                               uci::GetLast(kEqosPackage, "@eqos[0]", "download").first);
}

std::map<std::string, std::string> ReadSpeedLimitHostnames() {
  (void)uci::LoadConfig("dhcp", true);
  std::map<std::string, std::string> out;
  auto [hosts, ok] = uci::GetSections("dhcp", "host");
  // A failed listing of dhcp hosts yields an empty map, so the items simply get no hostname.
  if (!ok) return out;
  for (const std::string& name : hosts) {
    std::string mac = normalizeLanSpeedLimitedDeviceMAC(uci::GetLast("dhcp", name, "mac").first);
    // Hosts without a MAC are skipped; when two hosts share a MAC form, the later section's name
    // wins.
    if (!mac.empty()) out[mac] = uci::GetLast("dhcp", name, "name").first;
  }
  return out;
}

LanSpeedLimitedDeviceInventorySnapshot buildLanSpeedLimitedDeviceInventory(
    const std::vector<devices::DeviceInfo>& neighbours) {
  LanSpeedLimitedDeviceInventorySnapshot out;
  for (const devices::DeviceInfo& d : neighbours) {
    // Neighbours missing an IPv4 address or a MAC are skipped, because the merge needs both to
    // link a limit to a block.
    if (d.ipv4addr.empty() || d.mac.empty()) continue;
    // Keys use the same normalized MAC form as the blocks, so lookups from
    // mergeLanSpeedLimitedDeviceLists match.
    out.DeviceByMAC[normalizeLanSpeedLimitedDeviceMAC(d.mac)] = d;
    out.DeviceByIP[d.ipv4addr] = d;
  }
  return out;
}

std::vector<LANCtrlSpeedLimitItem> mergeLanSpeedLimitedDeviceLists(const std::vector<LANCtrlSpeedLimitItem>& blocks,
                                                                   const std::vector<LANCtrlSpeedLimitItem>& limits,
                                                                   const LanSpeedLimitedDeviceInventorySnapshot& inv) {
  // Blocks wait here, keyed by normalized MAC, until a limit claims them; a block with an empty
  // MAC never enters.
  std::map<std::string, LANCtrlSpeedLimitItem> pending;
  for (const LANCtrlSpeedLimitItem& b : blocks) {
    std::string mac = normalizeLanSpeedLimitedDeviceMAC(b.mac);
    if (mac.empty()) continue;
    LANCtrlSpeedLimitItem copy = b;
    copy.mac = mac;
    pending[mac] = std::move(copy);
  }
  std::vector<LANCtrlSpeedLimitItem> out;
  for (const LANCtrlSpeedLimitItem& l : limits) {
    LANCtrlSpeedLimitItem copy = l;
    // A limit is linked to a block through the neighbour that now holds its IP. The limit takes
    // that neighbour's MAC, and if that MAC is blocked it gets networkAccess false and the block
    // is removed from pending so it is not listed twice. A limit whose IP belongs to no neighbour
    // is still listed, with no MAC.
    if (auto dev = inv.DeviceByIP.find(l.ip); dev != inv.DeviceByIP.end()) {
      copy.mac = normalizeLanSpeedLimitedDeviceMAC(dev->second.mac);
      if (auto p = pending.find(copy.mac); p != pending.end()) {
        copy.networkAccess = false;
        pending.erase(p);
      }
    }
    out.push_back(std::move(copy));
  }
  // The remaining blocks are listed in input order, each taking the current IP of its neighbour; a
  // block whose MAC belongs to no neighbour is left off the list.
  for (const LANCtrlSpeedLimitItem& b : blocks) {
    const std::string mac = normalizeLanSpeedLimitedDeviceMAC(b.mac);
    auto p = pending.find(mac);
    auto dev = inv.DeviceByMAC.find(mac);
    if (p == pending.end() || dev == inv.DeviceByMAC.end()) continue;
    LANCtrlSpeedLimitItem copy = p->second;
    copy.ip = dev->second.ipv4addr;
    out.push_back(std::move(copy));
  }
  return out;
}

void attachLanSpeedLimitedHostnames(std::vector<LANCtrlSpeedLimitItem>& items,
                                    const std::map<std::string, std::string>& names) {
  for (LANCtrlSpeedLimitItem& item : items) {
    auto it = names.find(normalizeLanSpeedLimitedDeviceMAC(item.mac));
    // An item with no known name gets "" instead of keeping an earlier hostname.
    item.hostname = it == names.end() ? "" : it->second;
  }
}

}  // namespace tl::policystore
