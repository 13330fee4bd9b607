/*
 * Builds the uci shell lines that the guide's writes stage, for PPPoE, interface address, DNS and
 * the LAN DHCP pool. Request values enter each line through ShellQuote, while interface names are
 * spliced in as given. Interface and DNS lines come as batches, each a list of commands. The
 * interface builder stops when an address or mask is rejected and records the error beside the
 * batches built so far.
 */
#include "modules/guidecore/network_basics_lines.h"

#include <charconv>
#include <optional>

#include "core/text.h"
#include "exec/shell.h"
#include "net/address.h"
#include "net/ip.h"

namespace tl::guidecore {
namespace {

std::string S(std::string_view v) { return std::string(v); }

// Accepts only a whole string of decimal digits. "12" gives 12, while "", "12a", "+1" or a value
// past uint64_t give nullopt.
std::optional<uint64_t> Unsigned(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Commands BuildPPPoECommands(std::string_view account, std::string_view password) {
  // Clears the WAN's dns, peerdns and defaultroute options and sets lan.defaultroute=0, so only
  // the WAN is left without a defaultroute option.
  return {
      "uci set network.wan.proto='pppoe'",
      "uci set network.wan.username=" + exec::ShellQuote(account),
      "uci set network.wan.password=" + exec::ShellQuote(password),
      "uci del network.wan.dns",
      "uci del network.wan.peerdns",
      "uci del network.wan.defaultroute",
      "uci set network.lan.defaultroute=0",
  };
}

InterfaceBatches BuildInterfaceCommandBatches(std::string_view iface, std::string_view proto, std::string_view mask,
                                              std::string_view ip, std::string_view gateway) {
  const std::string i = S(iface);
  InterfaceBatches out;
  // The configured interface keeps no defaultroute option, so it takes the
  // default route; the other of wan and lan gets 0.
  out.batches.push_back({
      "uci set network.wan.defaultroute=0",
      "uci set network.lan.defaultroute=0",
      "uci del network." + i + ".defaultroute",
      "uci set network." + i + ".proto=" + exec::ShellQuote(proto),
  });
  // A DHCP interface only loses its address and mask; no address or mask validation follows.
  if (proto == "dhcp") {
    out.batches.push_back({"uci del network." + i + ".ipaddr", "uci del network." + i + ".netmask"});
    return out;
  }
  // An IPv6 zone is free text to the parser.
  if (!net::ParseIPAddress(ip) || HasControlByte(ip)) {
    // The first batch stays in out alongside the error.
    out.error = Fail("not a valid IP");
    return out;
  }
  Result<int> len = subnetMaskToLen(mask);
  if (!len) {
    out.error = Fail(len.error());
    return out;
  }
  // A mask that converts to length 0 is still refused.
  if (*len == 0) {
    out.error = Fail("not a valid NetMask");
    return out;
  }
  out.batches.push_back({
      "uci del network." + i + ".ipaddr",
      "uci del network." + i + ".netmask",
      "uci set network." + i + ".ipaddr=" + exec::ShellQuote(ip),
      "uci set network." + i + ".netmask=" + exec::ShellQuote(mask),
  });
  // An empty gateway adds no batch, and no line deletes a stored gateway.
  if (!gateway.empty()) out.batches.push_back({"uci set network." + i + ".gateway=" + exec::ShellQuote(gateway)});
  return out;
}

std::vector<Commands> BuildDNSCommandBatches(std::string_view iface, std::string_view dns_proto,
                                             const std::vector<std::string>& servers) {
  // DNS is cleared on both wan and lan whatever iface is, so "auto" leaves no manual servers on
  // either.
  std::vector<Commands> out = {{
      "uci del network.wan.dns",
      "uci del network.wan.peerdns",
      "uci del network.lan.dns",
      "uci del network.lan.peerdns",
  }};
  // Anything other than "manual" with servers gets only the clearing batch.
  if (dns_proto != "manual" || servers.empty()) return out;
  const std::string i = S(iface);
  Commands b = {"uci del network." + i + ".dns", "uci set network." + i + ".peerdns=0"};
  for (const std::string& s : servers) {
    // Empty entries are skipped, so a list of "" and one address adds a single add_list line.
    if (!s.empty()) b.push_back("uci add_list network." + i + ".dns=" + exec::ShellQuote(s));
  }
  out.push_back(std::move(b));
  return out;
}

Result<int> subnetMaskToLen(std::string_view mask) { return net::SubNetMaskToLen(mask); }

Commands BuildLanDHCPRangeCommands(uint32_t start, uint32_t limit) {
  return {
      "uci set dhcp.lan.start=" + std::to_string(start),
      "uci set dhcp.lan.limit=" + std::to_string(limit),
      "uci set dhcp.lan.leasetime=12h",
  };
}

std::pair<std::string, std::string> BuildLANRange(std::string_view lan_ip, std::string_view start,
                                                  std::string_view limit) {
  // Only addresses with exactly three dots are used; anything else gives a pair of empty strings.
  size_t dots = 0;
  for (char c : lan_ip) dots += c == '.';
  if (dots != 3) return {};
  std::optional<uint64_t> s = Unsigned(start);
  std::optional<uint64_t> l = Unsigned(limit);
  // A bad number, or start and limit both zero, also gives the empty pair.
  if (!s || !l || *s + *l == 0) return {};
  std::string prefix = S(lan_ip.substr(0, lan_ip.rfind('.') + 1));
  return {prefix + S(start), prefix + std::to_string(*s + *l - 1)};
}

}  // namespace tl::guidecore
