/*
 * Builds the shell command lines that change the wireless, network, DHCP and firewall
 * configuration through uci, returned as plain strings for a caller to run as one batch. Values
 * placed inside a line go through DoubleQuoteEscape, and section names go through the single
 * quoting of UciPath. Delete lines depend on an EntryExists callback, so only entries that already
 * exist are removed. Plan switches an ordinary network, the three Guest*Part functions build the
 * guest bridge, DHCP pool and firewall zone, and BuildCommands writes the guest wifi-iface
 * section. Nothing here keeps state; the two validators check request fields before any lines are
 * built.
 */
#include "wifi/commands.h"

#include "exec/shell.h"

namespace tl::wifi {

// Escapes only the four characters that stay special inside double quotes in a POSIX shell, each
// getting one backslash in front. For example, a$b"c becomes a\$b\"c. Every other byte is copied
// unchanged.
std::string DoubleQuoteEscape(std::string_view value) {
  std::string out;
  // This is only a lower bound: each escaped character adds one byte, so the output can reach
  // twice the input size.
  out.reserve(value.size());
  for (char c : value) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Only the section goes through exec::ShellQuote; the package is inserted as given, and every
// caller here passes a literal package name.
std::string UciPath(std::string_view package, std::string_view section) {
  return std::string(package) + "." + exec::ShellQuote(section);
}

// The option is also inserted unquoted. For example, ("wireless", "wifi2g", "ssid", My "Net")
// gives uci set wireless.'wifi2g'.ssid="My \"Net\"".
std::string UciSetQuoted(std::string_view package, std::string_view section, std::string_view option,
                         std::string_view value) {
  return "uci set " + UciPath(package, section) + "." + std::string(option) + "=\"" + DoubleQuoteEscape(value) +
         "\"";
}

namespace {

// The value is an integer, so it is written without quotes.
std::string Disabled(std::string_view section, int value) {
  return "uci set " + UciPath("wireless", section) + ".disabled=" + std::to_string(value);
}

// Here the section is joined raw, without UciPath, and every caller passes a fixed name. The line
// is added only when the entry exists, because uci fails on a missing entry and that failure would
// stop the batch.
void DeleteIfThere(std::vector<std::string>& out, const EntryExists& exists, std::string_view package,
                   std::string_view section) {
  if (exists(package, section)) out.push_back("uci -q delete " + std::string(package) + "." + std::string(section));
}

}  // namespace

// Enabling with the radio off turns on both the radio and the network. Enabling with only the
// network off turns on the network. Enabling with both already on produces just the reload.
// Disabling writes disabled=1 only when both are on; otherwise it also produces just the reload.
// For example, enable=true with device_disabled=true gives four lines.
std::vector<std::string> Plan(const PlanInput& in) {
  std::string reload = in.reload.empty() ? "wifi" : in.reload;
  std::vector<std::string> out;
  if (in.enable) {
    // When the radio is off, iface_disabled is ignored and the network is switched on anyway.
    if (in.device_disabled) {
      out = {Disabled(in.device, 0), Disabled(in.iface, 0), "uci commit wireless"};
    } else if (in.iface_disabled) {
      out = {Disabled(in.iface, 0), "uci commit wireless"};
    }
  } else if (!in.device_disabled && !in.iface_disabled) {
    out = {Disabled(in.iface, 1), "uci commit wireless"};
  }
  // The reload is added in every case, so the result always has at least one line.
  out.push_back(std::move(reload));
  return out;
}

// Each section is deleted before it is written again, so options left from an earlier set-up do
// not survive. The bridge named br-guest is created first, then the guest interface whose device
// option names it. The network is committed and restarted at the end of this part.
std::vector<std::string> GuestNetworkPart(const EntryExists& exists) {
  std::vector<std::string> out;
  DeleteIfThere(out, exists, "network", "guest_dev");
  out.insert(out.end(), {
                            R"(uci set network.guest_dev="device")",
                            R"(uci set network.guest_dev.type="bridge")",
                            R"(uci set network.guest_dev.name="br-guest")",
                        });
  DeleteIfThere(out, exists, "network", "guest");
  out.insert(out.end(), {
                            R"(uci set network.guest="interface")",
                            R"(uci set network.guest.proto="static")",
                            R"(uci set network.guest.device="br-guest")",
                            R"(uci set network.guest.ipaddr="192.168.102.1/24")",
                            "uci commit network",
                            "service network restart",
                        });
  return out;
}

// Sets up a DHCP pool on the guest interface (start 100, limit 150, one-hour leases). dnsmasq is
// then restarted so the pool takes effect.
std::vector<std::string> GuestDhcpPart(const EntryExists& exists) {
  std::vector<std::string> out;
  DeleteIfThere(out, exists, "dhcp", "guest");
  out.insert(out.end(), {
                            R"(uci set dhcp.guest="dhcp")",
                            R"(uci set dhcp.guest.interface="guest")",
                            R"(uci set dhcp.guest.start="100")",
                            R"(uci set dhcp.guest.limit="150")",
                            R"(uci set dhcp.guest.leasetime="1h")",
                            "uci commit dhcp",
                            "service dnsmasq restart",
                        });
  return out;
}

// The guest zone rejects input and forwarding, and the guest_wan forwarding lets it reach wan.
// Because input is rejected, the two rules open DNS on port 53 and DHCP on port 67 to guest
// clients. The firewall is committed and restarted only once, after all four sections are written.
std::vector<std::string> GuestFirewallPart(const EntryExists& exists) {
  std::vector<std::string> out;
  DeleteIfThere(out, exists, "firewall", "guest");
  out.insert(out.end(), {
                            R"(uci set firewall.guest="zone")",
                            R"(uci set firewall.guest.name="guest")",
                            R"(uci set firewall.guest.network="guest")",
                            R"(uci set firewall.guest.input="REJECT")",
                            R"(uci set firewall.guest.output="ACCEPT")",
                            R"(uci set firewall.guest.forward="REJECT")",
                        });
  DeleteIfThere(out, exists, "firewall", "guest_wan");
  out.insert(out.end(), {
                            R"(uci set firewall.guest_wan="forwarding")",
                            R"(uci set firewall.guest_wan.src="guest")",
                            R"(uci set firewall.guest_wan.dest="wan")",
                        });
  DeleteIfThere(out, exists, "firewall", "guest_dns");
  out.insert(out.end(), {
                            R"(uci set firewall.guest_dns="rule")",
                            R"(uci set firewall.guest_dns.name="Allow-DNS-Guest")",
                            R"(uci set firewall.guest_dns.src="guest")",
                            R"(uci set firewall.guest_dns.dest_port="53")",
                            R"(uci set firewall.guest_dns.proto="tcp udp")",
                            R"(uci set firewall.guest_dns.target="ACCEPT")",
                        });
  DeleteIfThere(out, exists, "firewall", "guest_dhcp");
  out.insert(out.end(), {
                            R"(uci set firewall.guest_dhcp="rule")",
                            R"(uci set firewall.guest_dhcp.name="Allow-DHCP-Guest")",
                            R"(uci set firewall.guest_dhcp.src="guest")",
                            R"(uci set firewall.guest_dhcp.dest_port="67")",
                            R"(uci set firewall.guest_dhcp.proto="udp")",
                            R"(uci set firewall.guest_dhcp.family="ipv4")",
                            R"(uci set firewall.guest_dhcp.target="ACCEPT")",
                            "uci commit firewall",
                            "service firewall restart",
                        });
  return out;
}

// All lines must run in order in one shell, because the device line reads the WIFI_DEV variable
// set by the first line. For example, index 1 borrows the radio of the second wifi-iface section.
std::vector<std::string> BuildCommands(const GuestCommandsInput& in) {
  const std::string& s = in.section;
  std::string path = UciPath("wireless", s);
  std::vector<std::string> out;
  // The template text stays as it is: bash expands the substitution and the
  // variable, so line 4 gets the radio that line 1 looked up.
  out.push_back("WIFI_DEV=\"$(uci -q get wireless.@wifi-iface[" + std::to_string(in.index) + "].device)\"");
  // Deleting the old section first removes options, such as hidden, that this batch does not set
  // again.
  if (in.section_exists) out.push_back("uci -q delete " + path);
  out.push_back("uci set " + path + "=\"wifi-iface\"");
  // This is written by hand rather than with UciSetQuoted: that helper would escape the $ and
  // store the literal text ${WIFI_DEV} instead of the radio's name.
  out.push_back("uci set " + path + ".device=\"${WIFI_DEV}\"");
  out.push_back(UciSetQuoted("wireless", s, "ifname", in.ifname));
  out.push_back(UciSetQuoted("wireless", s, "mode", "ap"));
  out.push_back(UciSetQuoted("wireless", s, "network", "guest"));
  out.push_back(UciSetQuoted("wireless", s, "guest", "1"));
  out.push_back(UciSetQuoted("wireless", s, "ssid", in.ssid));
  out.push_back(UciSetQuoted("wireless", s, "encryption", in.encryption));
  // An empty request key falls back to the guest key setting.
  out.push_back(UciSetQuoted("wireless", s, "key", in.key.empty() ? in.default_key : in.key));
  out.push_back("uci set " + path + ".disabled=0");
  out.push_back("uci set " + path + ".isolate=1");
  out.push_back("uci set " + path + ".wds=1");
  out.push_back("uci commit wireless");
  out.push_back(in.reload.empty() ? "wifi" : in.reload);
  return out;
}

// Each byte must be an ASCII letter, digit or '_'; any other byte fails. The empty name passes
// because the loop never runs.
bool ValidRequestName(std::string_view name) {
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Lengths 8 to 63 are accepted with any bytes. A length of 64 requires every byte to be a hex
// digit. All other lengths fail, including the empty key, 7 bytes and 65 bytes.
bool ValidWpaKey(std::string_view key) {
  if (key.size() >= 8 && key.size() <= 63) return true;
  if (key.size() != 64) return false;
  for (char c : key) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace tl::wifi
