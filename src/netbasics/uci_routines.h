// The router's network basics in UCI: the LAN address change of the command
// line, the console and the setup guide (LanSetting), whether a WAN is
// configured, and the small reads and writes the guide's pages share
// (address and mask of an interface, DNS client settings, the LAN DHCP
// server, LAN masquerading).
//
//   netbasics::Env env{.runner = *runner, .uci = *writer, .reader = *reader};
//   if (Status s = netbasics::LanSetting(ctx, env, "192.168.2.1", "255.255.255.0", false); !s) ...
//
// Reads go through the ConfigReader (committed values only); writes run
// `uci` lines through the shell and stay staged until their package is
// committed. Every writer here holds the locks of the packages it may stage
// into (ports::UciWriter::LockAll) to its last commit or revert; the
// "...Locked" and staging forms expect the caller to hold them. A call that
// fails after it staged lines takes them back (`uci revert` of each path it
// named), so a later commit by another writer never applies half a change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "netbasics/config_reader.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"

namespace tl::netbasics {

struct Env {
  ports::CommandRunner& runner;  // shell batches, `uci get`, `uci revert`
  ports::UciWriter& uci;         // package locks, commit and apply
  ConfigReader& reader;
};

// The UCI paths ("network.wan", "firewall.@zone[1]") a call staged lines
// under, in the order first named.
class StagedPaths {
 public:
  void Add(std::string_view path);
  const std::vector<std::string>& paths() const { return paths_; }
  // "uci revert <path>" for each, then forgets them; a failing revert is
  // logged as a warning.
  void Revert(const Context& ctx, ports::CommandRunner& runner);

 private:
  std::vector<std::string> paths_;
};

// ---- reads (committed values) ----
struct IPAndMask {
  std::string ip;
  std::string mask;
};
// The first ipaddr; "a/len" gives a and the dotted mask of len (a len that is
// no number counts as 0); otherwise ipaddr whole and the first netmask ("" when
// there is none). No ipaddr: two empty texts.
IPAndMask uciGetIPAndMask(ConfigReader& r, std::string_view iface);
// Off only when the last dhcp.lan.ignore is exactly "1".
bool isLanDHCPServerEnabled(ConfigReader& r);
// The last network.wan.proto is non-empty.
bool IsWanPresent(ConfigReader& r);

struct DnsClient {
  std::string proto;                 // "manual" or "auto"
  std::vector<std::string> servers;  // manual only
};
// "manual" with every network.<iface>.dns value when the last peerdns is
// exactly "0"; otherwise "auto" with no servers.
DnsClient uciGetNetDNSClient(ConfigReader& r, std::string_view iface);
// The first section of type zone (file order) whose name is `name`; "" when none.
std::string uciGetFirewallZoneByName(ConfigReader& r, std::string_view name);

// `uci get '<key>'` with every line feed removed; a failing command (a
// missing option) is the error. Sees staged values. Keys are fixed texts.
Result<std::string> uciGet(const Context& ctx, ports::CommandRunner& runner, std::string_view key);

// ---- staging (the caller holds the locks and commits) ----
// masq of the zone named "lan" set to "1" or emptied; false, and nothing run,
// when there is no such zone. The command's own failure is ignored.
bool uciSetLanMasq(const Context& ctx, const Env& env, bool on, StagedPaths& staged);
// The LAN's DHCP and router-advertisement server on; the default pool (start
// 100, limit 150) and lease time (12h) only where the committed ones are
// missing. The batch's failure is ignored.
void enabledLanDHCPServer(const Context& ctx, const Env& env, StagedPaths& staged);

// ---- LAN address ----
// Validates the address ("ip不合法") and the mask (its reader's own messages;
// length 0 is "mask不合法"), replaces network.lan's ipaddr and netmask and, with
// keep_proto false on a LAN whose committed proto is "dhcp", makes it static
// and turns the LAN DHCP server off; then commits and applies network (and
// dhcp). Takes the dhcp and network locks.
Status LanSetting(const Context& ctx, const Env& env, const std::string& ip, const std::string& mask,
                  bool keep_proto);
// The same for a caller that already holds the dhcp and network locks.
Status LanSettingLocked(const Context& ctx, const Env& env, const std::string& ip, const std::string& mask,
                        bool keep_proto);

}  // namespace tl::netbasics
