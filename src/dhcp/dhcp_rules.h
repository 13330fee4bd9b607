// Small rules of the router's DHCP configuration that every reader and writer
// of package "dhcp" shares: whether a LAN section serves IPv4 leases, the
// safe display label, the option splitter and the automatic tag names.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tl::dhcp {

// False when `ignore`, trimmed, is exactly "1", or `dhcpv4`, trimmed and
// lower-cased, is "disabled" or "relay"; true otherwise ("ignore" = "true"
// still serves).
bool dhcpIPv4ServingEnabled(std::string_view ignore, std::string_view dhcpv4);

// Valid UTF-8, at most max_bytes bytes, no character below 32, no DEL and no
// apostrophe (titles are written between single quotes). "" passes.
bool validSafeLabel(std::string_view text, size_t max_bytes);

// Whether a value written into a UCI file reads back unchanged (not ending in
// a backslash, no backslash before an apostrophe): uci::ValueWritable.
bool valueReadsBack(std::string_view value);

// "code,value" split at every ","; only options of exactly two fields count.
// "3,10.0.0.1" gives code "3" and value "10.0.0.1"; "3,a,b" gives false.
bool splitDhcpOption(std::string_view option, std::string& code, std::string& value);

// "t_auto_" + the IPv4 address as a 32-bit big-endian number in lower-case hex
// without leading zeros (192.168.100.1 -> t_auto_c0a86401). An IPv4-mapped
// IPv6 text counts as its IPv4 address; "" for empty, unparsable or IPv6.
std::string ipToDhcpTag(std::string_view ip);

// The reserved prefix of the automatic tag names.
inline constexpr std::string_view kAutoTagPrefix = "t_auto_";

// Whether text is a plain dotted IPv4 address: no IPv6 or IPv4-mapped form,
// no zone, no leading zeros.
bool plainIPv4(std::string_view text);

}  // namespace tl::dhcp
