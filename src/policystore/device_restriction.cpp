/*
 * Reads and changes a LAN device's internet block (firewall "rule" sections) and eqos speed limit
 * ("device" sections) on a UCI tree loaded from one configuration directory. Block rules are found
 * by ListBlockRules, which asks buildBlockedDeviceRule about each rule's last "src_mac", "name"
 * and "target". The access writers change the tree, then syncImmediateAccessRules rebuilds the
 * nftables include from the changed tree, and only then is the tree committed. The speed writers
 * match sections by their exact last "ip" and hand the matches to the speed-limit plan. Every
 * writer returns at its first error without committing.
 */
#include "policystore/device_restriction.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <set>

#include "core/atomic_file.h"
#include "core/no_destroy.h"
#include "core/sys_error.h"
#include "core/temp_sweep.h"
#include "core/text.h"
#include "net/address.h"
#include "policystore/speed_limit.h"
#include "uci/uci.h"

namespace tl::policystore {
namespace {

// One sweep shared by every include write in the process, built on first use with the include's
// temporary prefix.
TempSweep& IncludeSweep() {
  static NoDestroy<TempSweep> sweep{std::string(kAccessIncludeTempPrefix)};
  return sweep.value;
}

// A recognised block rule: its section (as listed) and its MAC in the
// speed-limit form.
struct BlockRule {
  std::string section;
  std::string mac;
};

// The block rules of the tree's "firewall" in file order; nullopt when the
// package cannot be listed.
std::optional<std::vector<BlockRule>> ListBlockRules(uci::Tree& tree) {
  // A listing failure becomes nullopt, which callers keep apart from an empty list (no block
  // rules).
  auto [rules, ok] = tree.GetSections(kFirewallPackage, "rule");
  if (!ok) return std::nullopt;
  std::vector<BlockRule> out;
  for (const std::string& name : rules) {
    // buildBlockedDeviceRule decides whether the rule is a block and gives its MAC in the
    // speed-limit form; other rules are skipped.
    auto [item, is_block] = buildBlockedDeviceRule(tree.GetLast(kFirewallPackage, name, "src_mac").first,
                                                   tree.GetLast(kFirewallPackage, name, "name").first,
                                                   tree.GetLast(kFirewallPackage, name, "target").first);
    if (is_block) out.push_back({name, std::move(item.mac)});
  }
  return out;
}

// The include's text: one line per distinct 6-byte MAC, sorted by the
// lower-case text. A MAC that is no 6-byte hardware address keeps its
// firewall rule but gets no line.
std::string IncludeText(const std::vector<BlockRule>& rules) {
  // The set both removes duplicates and sorts, so "aa:bb:cc:dd:ee:ff" from two rules gives one
  // line.
  std::set<std::string> macs;
  for (const BlockRule& r : rules) {
    // An empty result means the text is no 6-byte hardware address, and that rule gets no line.
    std::string hw = net::ParseHardwareMAC(r.mac);
    if (!hw.empty()) macs.insert(AsciiLower(hw));
  }
  std::string out;
  for (const std::string& mac : macs) {
    // The match uses the lower-case MAC, while the comment names it in upper case.
    out += "ether saddr " + mac + " jump reject_to_wan comment \"Tessalune pause " + AsciiUpper(mac) + "\"\n";
  }
  return out;
}

// The "device" sections whose last "ip" is exactly ip, in file order.
Result<std::vector<SpeedLimitRuleMatch>> SpeedMatches(uci::Tree& tree, std::string_view ip) {
  // The listing is checked before the empty-address case, so a package that cannot be listed is an
  // error even for an empty address.
  auto [sections, ok] = tree.GetSections(kEqosPackage, "device");
  if (!ok) return Fail("fetch eqos rules failed");
  std::vector<SpeedLimitRuleMatch> out;
  // No address matches nothing (it would hit every section without "ip").
  if (ip.empty()) return out;
  for (const std::string& name : sections) {
    std::string got = tree.GetLast(kEqosPackage, name, "ip").first;
    if (got == ip) out.push_back({std::string(kEqosPackage), name, std::move(got), ""});
  }
  return out;
}

SpeedLimitWritePlan SpeedPlan(const std::vector<SpeedLimitRuleMatch>& matches, std::string_view ip,
                              std::string_view mac, std::string_view comment, bool enabled, int64_t upload,
                              int64_t download) {
  // Disabled asks the plan to "delete" and enabled to "modify"; NetworkAccess is always true here
  // because access is handled by the firewall rules.
  return BuildSpeedLimitWritePlan(matches, {},
                                  {.Action = enabled ? "modify" : "delete",
                                   .IP = std::string(ip),
                                   .MAC = std::string(mac),
                                   .NetworkAccess = true,
                                   .UploadSpeed = upload,
                                   .DownloadSpeed = download,
                                   .Comment = std::string(comment)});
}

// A signed decimal 64-bit number, sign optional, digits only.
std::pair<int64_t, Status> ParseSigned(std::string_view text) {
  std::string_view digits = text;
  bool neg = false;
  // The sign is removed before the digit check, so "+" or "-" alone leaves no digits and is
  // "invalid syntax", as is any space.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  const auto bad = [&](std::string_view why) {
    return Fail("parse speed value \"" + std::string(text) + "\": " + std::string(why));
  };
  if (digits.empty()) return {0, bad("invalid syntax")};
  for (char c : digits) {
    if (c < '0' || c > '9') return {0, bad("invalid syntax")};
  }
  uint64_t u = 0;
  auto [p, e] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
  // A negative number may reach 2^63, one beyond the positive limit: "-9223372036854775808" is
  // accepted, while "9223372036854775808" is out of range and gives INT64_MAX.
  const uint64_t limit = neg ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (e == std::errc::result_out_of_range || u > limit) {
    return {neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max(), bad("value out of range")};
  }
  // Negation is done in unsigned arithmetic, so u = 2^63 wraps to INT64_MIN with no signed
  // overflow.
  return {neg ? static_cast<int64_t>(uint64_t{0} - u) : static_cast<int64_t>(u), Ok()};
}

}  // namespace

std::string accessIncludePath(const std::string& dir) {
  // A slash is added only when dir is non-empty and lacks one, so "" gives the bare file name and
  // "/etc/config/" gets no second slash.
  return (dir.empty() || dir.back() == '/' ? dir : dir + "/") + std::string(kAccessIncludeFile);
}

Result<bool> readDeviceAccessPolicyAt(const std::string& dir, std::string_view mac) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig(kFirewallPackage, true); !s) return Fail(s.error());
  std::optional<std::vector<BlockRule>> rules = ListBlockRules(*tree);
  if (!rules) return Fail("fetch firewall rules failed");
  // Both sides are in the speed-limit form and are compared as text, so the case of the given MAC
  // does not matter.
  const std::string want = normalizeLanSpeedLimitedDeviceMAC(mac);
  for (const BlockRule& r : *rules) {
    if (r.mac == want) return false;
  }
  return true;
}

Status mutateDeviceAccessPolicyTree(uci::Tree& tree, std::string_view mac, bool network_access) {
  // The normalised MAC is used both to find the old rules and as the new rule's "src_mac".
  const std::string want = normalizeLanSpeedLimitedDeviceMAC(mac);
  std::optional<std::vector<BlockRule>> rules = ListBlockRules(tree);
  if (!rules) return Fail("fetch firewall rules failed");
  std::vector<std::string> gone;
  for (const BlockRule& r : *rules) {
    if (r.mac == want) gone.push_back(r.section);
  }
  // Resolved against the package as listed, so "@rule[N]" of one removal
  // never shifts onto another section.
  if (!gone.empty()) {
    if (Result<size_t> n = tree.DelSectionsResolved(kFirewallPackage, gone); !n) return Fail(n.error());
  }
  if (network_access) return Ok();
  // This check is only reached when blocking, so an unblock with a blank MAC still removes any
  // rules that matched it.
  if (want.empty()) return Fail("set access policy");
  std::string compact;
  // Colons are dropped for the section name: "AA:BB:CC:DD:EE:FF" gives
  // "tessalune_block_aabbccddeeff".
  for (char c : want) {
    if (c != ':') compact += c;
  }
  const std::string section = "tessalune_block_" + AsciiLower(compact);
  // An existing section of this name is dropped first, whatever its type, so the block is re-added
  // fresh and last; a missing one is no error.
  tree.DelSection(kFirewallPackage, section);
  if (Status s = tree.AddSection(kFirewallPackage, section, "rule"); !s) return s;
  // The && chain stops at the first failed Set; the half-built section then stays in the tree, but
  // the error means no caller here commits it.
  bool ok =
      tree.Set(kFirewallPackage, section, "name", {buildBlockedRuleName(want)}) &&
      tree.Set(kFirewallPackage, section, "src", {"lan"}) && tree.Set(kFirewallPackage, section, "dest", {"wan"}) &&
      tree.Set(kFirewallPackage, section, "target", {"REJECT"}) &&
      tree.Set(kFirewallPackage, section, "proto", {"all"}) && tree.Set(kFirewallPackage, section, "src_mac", {want});
  if (!ok) return Fail("set access policy");
  return Ok();
}

Status syncImmediateAccessRules(uci::Tree& tree, const std::string& include_path) {
  // Deleting and re-adding the section moves it to the end of the package with exactly these four
  // options.
  tree.DelSection(kFirewallPackage, kAccessIncludeSection);
  if (Status s = tree.AddSection(kFirewallPackage, kAccessIncludeSection, "include"); !s) return s;
  bool ok = tree.Set(kFirewallPackage, kAccessIncludeSection, "type", {"nftables"}) &&
            tree.Set(kFirewallPackage, kAccessIncludeSection, "path", {include_path}) &&
            tree.Set(kFirewallPackage, kAccessIncludeSection, "position", {"chain-prepend"}) &&
            tree.Set(kFirewallPackage, kAccessIncludeSection, "chain", {"forward"});
  if (!ok) return Fail("register immediate access policy");
  // The rules are listed after the caller's mutation, so the include matches the tree as it will
  // be committed.
  std::optional<std::vector<BlockRule>> rules = ListBlockRules(tree);
  if (!rules) return Fail("fetch firewall rules failed");
  // A unique temporary name per write: two writers never share one file.
  IncludeSweep().FirstWriteTo(DirOf(include_path));
  return WriteFileAtomicWith(include_path, IncludeText(*rules),
                             {.temp_prefix = kAccessIncludeTempPrefix, .mode = 0600, .dir_mode = 0755});
}

// Order matters: the include is written from the changed tree before the commit, and any failure
// returns before Commit.
Status writeDeviceAccessPolicyAt(const std::string& dir, std::string_view mac, bool network_access) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig(kFirewallPackage, true); !s) return s;
  if (Status s = mutateDeviceAccessPolicyTree(*tree, mac, network_access); !s) return s;
  if (Status s = syncImmediateAccessRules(*tree, accessIncludePath(dir)); !s) return s;
  return tree->Commit();
}

Status writeDeviceAccessPolicyBatchAt(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig(kFirewallPackage, true); !s) return s;
  // All changes act on one tree, so a later change for the same MAC overrides an earlier one.
  for (const groupBatchRestrictionChange& c : changes) {
    // A change without its access part is refused: blocking or unblocking
    // on a missing value would be a guess.
    if (!c.request || !c.request->access || !c.current) return Fail("invalid access batch change");
    if (Status s = mutateDeviceAccessPolicyTree(*tree, c.current->mac, c.request->access->network_access); !s) {
      return s;
    }
  }
  if (Status s = syncImmediateAccessRules(*tree, accessIncludePath(dir)); !s) return s;
  return tree->Commit();
}

DeviceCapability firewallCapabilityAt(const std::string& dir) {
  const std::string path = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + std::string(kFirewallPackage);
  // Any successful stat, even of a directory, counts as available; errno is read straight after
  // the failed call.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {"available", ""};
  if (errno == ENOENT) return {"unsupported", "firewall_unavailable"};
  return {"error", "status_unavailable"};
}

std::pair<int64_t, Status> parseSpeedValue(uci::Tree& tree, std::string_view section, std::string_view option) {
  auto [value, found] = tree.GetLast(kEqosPackage, section, option);
  // A blank value is checked after trimming, but a non-blank value is parsed untrimmed, so " 10"
  // gives "invalid syntax".
  if (!found || TrimSpace(value).empty()) return {0, Ok()};
  return ParseSigned(value);
}

Result<speedPolicySnapshot> readDeviceSpeedPolicyAt(const std::string& dir, std::string_view ip) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig(kEqosPackage, true); !s) return Fail(s.error());
  Result<std::vector<SpeedLimitRuleMatch>> matches = SpeedMatches(*tree, ip);
  if (!matches) return Fail(matches.error());
  // When no section matches, the result is the all-empty snapshot with no error.
  if (matches->empty()) return speedPolicySnapshot{};
  // Only the first matching section is read; later sections for the same address are ignored.
  const std::string& section = matches->front().SectionName;
  // Only the number counts: text that is no number reads 0, a number
  // beyond 64 bits its nearest limit.
  return speedPolicySnapshot{.Section = section,
                             .Upload = parseSpeedValue(*tree, section, "upload").first,
                             .Download = parseSpeedValue(*tree, section, "download").first};
}

Status writeDeviceSpeedPolicyAt(const std::string& dir, std::string_view ip, std::string_view mac,
                                std::string_view comment, bool enabled, int64_t upload, int64_t download) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig(kEqosPackage, true); !s) return s;
  Result<std::vector<SpeedLimitRuleMatch>> matches = SpeedMatches(*tree, ip);
  if (!matches) return Fail(matches.error());
  // The loaded tree is used only to find the matches; the plan is applied by applySpeedLimitPlanAt
  // on dir, and this tree is not committed.
  return applySpeedLimitPlanAt(dir, SpeedPlan(*matches, ip, mac, comment, enabled, upload, download));
}

Status removeDeviceSpeedPoliciesAt(const std::string& dir, const std::vector<std::string>& addresses) {
  std::set<std::string> wanted;
  for (const std::string& a : addresses) {
    std::string_view t = TrimSpace(a);
    if (!t.empty()) wanted.emplace(t);
  }
  // With no usable address the function fails before anything is loaded.
  if (wanted.empty()) return Fail("rate limit IPv4 address is unavailable");
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig(kEqosPackage, true); !s) return s;
  auto [sections, ok] = tree->GetSections(kEqosPackage, "device");
  if (!ok) return Fail("fetch eqos rules failed");
  std::vector<std::string> gone;
  for (const std::string& name : sections) {
    // The section's last "ip" is compared untrimmed against the trimmed addresses.
    if (wanted.contains(tree->GetLast(kEqosPackage, name, "ip").first)) gone.push_back(name);
  }
  // When nothing matches there is no commit at all, unlike the batch writer.
  if (gone.empty()) return Ok();
  if (Result<size_t> n = tree->DelSectionsResolved(kEqosPackage, gone); !n) return Fail(n.error());
  return tree->Commit();
}

Status writeDeviceSpeedPolicyBatchAt(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig(kEqosPackage, true); !s) return s;
  for (const groupBatchRestrictionChange& c : changes) {
    // The check is made per change, so a bad later change returns after earlier ones changed the
    // tree but before the commit, and nothing is written.
    if (!c.request || !c.request->speed || !c.current) return Fail("invalid speed batch change");
    const models::DeviceSpeedPolicy& speed = *c.request->speed;
    const models::DevicePolicy& cur = *c.current;
    // Matched against the tree as the earlier changes left it.
    Result<std::vector<SpeedLimitRuleMatch>> matches = SpeedMatches(*tree, cur.current_ipv4);
    if (!matches) return Fail(matches.error());
    SpeedLimitWritePlan plan = SpeedPlan(*matches, cur.current_ipv4, cur.mac, cur.display_name, speed.enabled,
                                         speed.upload_speed, speed.download_speed);
    if (Status s = applySpeedLimitPlanToTree(*tree, plan); !s) return s;
  }
  // One commit for the whole batch, also when the batch is empty.
  return tree->Commit();
}

}  // namespace tl::policystore
