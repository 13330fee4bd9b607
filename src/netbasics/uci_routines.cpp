/*
 * Reads go through the ConfigReader and see committed values only, while writes are `uci` command
 * lines run as one shell batch through the CommandRunner. Every path a write touches is recorded
 * in a StagedPaths, so a failure can revert it. LanSettingLocked is the one routine that
 * validates, stages, commits and applies, and it reverts its paths when any step fails.
 * uciSetLanMasq and enabledLanDHCPServer only stage, so the caller commits.
 */
#include "netbasics/uci_routines.h"

#include <algorithm>

#include "core/text.h"
#include "exec/shell.h"
#include "logger/logger.h"
#include "net/address.h"
#include "net/ip.h"

namespace tl::netbasics {
namespace {

// Guards the empty case, where front() would be undefined.
std::string First(const std::vector<std::string>& v) { return v.empty() ? std::string() : v.front(); }

}  // namespace

// The last of repeated values wins: Values {"0", "1"} gives "1".
std::string LastValue(ConfigReader& r, std::string_view package, std::string_view section, std::string_view option) {
  std::vector<std::string> v = r.Values(package, section, option);
  return v.empty() ? std::string() : v.back();
}

// The linear search keeps each path once and in first-named order, so Revert runs one `uci revert`
// per path however often it was named.
void StagedPaths::Add(std::string_view path) {
  if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) paths_.emplace_back(path);
}

// Every path is tried even after a failed revert, and the list is cleared regardless, so a second
// Revert runs nothing.
void StagedPaths::Revert(const Context& ctx, ports::CommandRunner& runner) {
  for (const std::string& p : paths_) {
    ports::CommandResult r = runner.Run(ctx, {"uci", "revert", p});
    if (!r.status) logger::ServiceLog().Warnf("uci revert {} failed: {}", p, r.status.error().text());
  }
  paths_.clear();
}

IPAndMask uciGetIPAndMask(ConfigReader& r, std::string_view iface) {
  std::vector<std::string> addrs = r.Values("network", iface, "ipaddr");
  if (addrs.empty()) return {};
  const std::string& first = addrs.front();
  size_t slash = first.find('/');
  if (slash != std::string::npos && first.find('/', slash + 1) == std::string::npos) {
    std::optional<int64_t> len = ParseDecimalInt64(std::string_view(first).substr(slash + 1));
    // The clamp keeps a huge length from overflowing the int cast. What -1 and 33 become is up to
    // LenToSubNetMask.
    int n = len ? static_cast<int>(std::clamp<int64_t>(*len, -1, 33)) : 0;
    return {first.substr(0, slash), net::LenToSubNetMask(n)};
  }
  return {first, First(r.Values("network", iface, "netmask"))};
}

// Only exactly "1" turns it off: "true" or "yes" leave the server counted as on.
bool isLanDHCPServerEnabled(ConfigReader& r) { return LastValue(r, "dhcp", "lan", "ignore") != "1"; }

// A wan section with no proto counts as no WAN.
bool IsWanPresent(ConfigReader& r) { return !LastValue(r, "network", "wan", "proto").empty(); }

DnsClient uciGetNetDNSClient(ConfigReader& r, std::string_view iface) {
  // A missing peerdns, or any value but "0", gives auto.
  if (LastValue(r, "network", iface, "peerdns") != "0") return {"auto", {}};
  return {"manual", r.Values("network", iface, "dns")};
}

// Sections names unnamed zones by selector ("@zone[1]"), so the result can go straight into a uci
// path, as uciSetLanMasq does.
std::string uciGetFirewallZoneByName(ConfigReader& r, std::string_view name) {
  for (const std::string& s : r.Sections("firewall", "zone")) {
    if (LastValue(r, "firewall", s, "name") == name) return s;
  }
  return "";
}

Result<std::string> uciGet(const Context& ctx, ports::CommandRunner& runner, std::string_view key) {
  // Quoting makes the key a single argument to uci. Removing every line feed, not just the last,
  // also joins the lines of multi-line output.
  ports::CommandResult r = runner.Batch(ctx, {"uci get " + exec::ShellQuote(key)});
  if (!r.status) return Fail(r.status.error());
  std::string out = std::move(r.out);
  std::erase(out, '\n');
  return out;
}

bool uciSetLanMasq(const Context& ctx, const Env& env, bool on, StagedPaths& staged) {
  std::string zone = uciGetFirewallZoneByName(env.reader, "lan");
  if (zone.empty()) return false;
  // Named before the command runs, so a later Revert covers the path even when the set partly
  // applied.
  staged.Add("firewall." + zone);
  // A failure leaves masq as it was; the zone still counts as found.
  env.runner.Batch(ctx, {"uci -q set " + exec::ShellQuote("firewall." + zone + ".masq=" + (on ? "1" : ""))});
  return true;
}

void enabledLanDHCPServer(const Context& ctx, const Env& env, StagedPaths& staged) {
  // Committed values decide: a pool staged earlier in the same call is not
  // seen, and the defaults below win over it when the committed one is missing.
  std::string start = LastValue(env.reader, "dhcp", "lan", "start");
  std::string limit = LastValue(env.reader, "dhcp", "lan", "limit");
  std::string leasetime = LastValue(env.reader, "dhcp", "lan", "leasetime");
  // ra_flags is deleted before add_list so the list is rebuilt, not appended to.
  std::vector<std::string> lines = {
      "uci set dhcp.lan.dhcpv6=server",
      "uci set dhcp.lan.ra=server",
      "uci set dhcp.lan.ra_slaac=1",
      "uci del dhcp.lan.ra_flags",
      "uci add_list dhcp.lan.ra_flags=managed-config",
      "uci add_list dhcp.lan.ra_flags=other-config",
      "uci del dhcp.lan.ignore",
      "uci set dhcp.lan.dhcpv4=server",
  };
  // dnsmasq's own defaults.
  if (start.empty() || limit.empty()) {
    // Both are written when either is missing, so a committed start without a limit is reset to
    // 100 as well.
    lines.push_back("uci set dhcp.lan.start=100");
    lines.push_back("uci set dhcp.lan.limit=150");
  }
  if (leasetime.empty()) lines.push_back("uci set dhcp.lan.leasetime=12h");
  staged.Add("dhcp.lan");
  // Deleting options that are not there fails in uci; the outcome says nothing.
  env.runner.Batch(ctx, lines);
}

Status LanSetting(const Context& ctx, const Env& env, const std::string& ip, const std::string& mask,
                  bool keep_proto) {
  // The lock is held until LanSettingLocked returns, covering its commit or revert.
  ports::PackageLock held = env.uci.LockAll({"dhcp", "network"});
  return LanSettingLocked(ctx, env, ip, mask, keep_proto);
}

Status LanSettingLocked(const Context& ctx, const Env& env, const std::string& ip, const std::string& mask,
                        bool keep_proto) {
  // An IPv6 zone is free text to the parser.
  if (!net::ParseIPAddress(ip) || HasControlByte(ip)) return Fail("ip不合法");
  Result<int> len = net::SubNetMaskToLen(mask);
  if (!len) return Fail(len.error());
  // A zero-length mask is rejected here, apart from the reader's own errors.
  if (*len == 0) return Fail("mask不合法");
  // Deleting first replaces any list of ipaddr values with the single new one.
  std::vector<std::string> lines = {
      "uci delete network.lan.ipaddr",
      "uci delete network.lan.netmask",
      "uci set network.lan.ipaddr=" + exec::ShellQuote(ip),
      "uci set network.lan.netmask=" + exec::ShellQuote(mask),
  };
  std::vector<std::string> packages = {"network"};
  StagedPaths staged;
  staged.Add("network.lan");
  // Only a committed proto of exactly "dhcp" triggers the switch. The dhcp.lan.ignore=1 line is
  // what isLanDHCPServerEnabled reads as off.
  if (!keep_proto && LastValue(env.reader, "network", "lan", "proto") == "dhcp") {
    lines.push_back("uci set network.lan.proto=static");
    lines.push_back("uci set dhcp.lan.ignore=1");
    packages.push_back("dhcp");
    staged.Add("dhcp.lan");
  }
  // Commit runs only after the batch succeeds. Either failure reverts every staged path, and the
  // first failing status is returned.
  Status s = env.runner.Batch(ctx, lines).status;
  if (s) s = env.uci.CommitAndApply(ctx, packages);
  if (!s) staged.Revert(ctx, env.runner);
  return s;
}

}  // namespace tl::netbasics
