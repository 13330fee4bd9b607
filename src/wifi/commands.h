// Pure builders of the wireless command texts: the quoting of inserted
// values, the on/off plan of an ordinary network, the guest network's bridge,
// DHCP pool and firewall zone, the guest network itself, and the rules for
// names and keys that arrive in requests.
//
// Inserted values never change what a line does: a value inside double
// quotes gets a backslash before each ", \, $ and backquote; a section name
// between two dots is written in single quotes. Delete lines are emitted
// only for entries that exist (uci fails on a missing one, and every batch
// stops at its first failing line).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::wifi {

// The value as it may stand between double quotes in shell text.
std::string DoubleQuoteEscape(std::string_view value);
// "<package>.'<section>'": a section name between two dots.
std::string UciPath(std::string_view package, std::string_view section);
// `uci set <package>.'<section>'.<option>="<value>"`.
std::string UciSetQuoted(std::string_view package, std::string_view section, std::string_view option,
                         std::string_view value);

// ---- switching an ordinary network ----
struct PlanInput {
  bool enable = false;
  std::string device;  // the radio's section
  std::string iface;   // the network's section
  bool device_disabled = false;
  bool iface_disabled = false;  // not examined when the radio is off
  std::string reload;           // "" means "wifi"
};
std::vector<std::string> Plan(const PlanInput& in);

// ---- the guest network's bridge, DHCP pool and firewall zone ----
// Whether an entry exists ("network", "guest_dev"), for the delete lines.
using EntryExists = std::function<bool(std::string_view package, std::string_view section)>;
std::vector<std::string> GuestNetworkPart(const EntryExists& exists);
std::vector<std::string> GuestDhcpPart(const EntryExists& exists);
std::vector<std::string> GuestFirewallPart(const EntryExists& exists);
// The line whose output ends a successful guest set-up batch.
inline constexpr std::string_view kGuestSetupMarker = "guest-network-ok";

// ---- the guest network itself ----
struct GuestCommandsInput {
  std::string section;       // the guest network's "wifi-iface" section
  int index = 0;             // the "wifi-iface" section whose radio it borrows
  std::string ifname;        // radio interface name
  std::string ssid;          // network name
  std::string encryption;    // UCI value
  std::string key;           // "" means default_key
  std::string default_key;   // the guest key setting
  std::string reload;        // "" means "wifi"
  bool section_exists = false;  // the delete line of the section
};
std::vector<std::string> BuildCommands(const GuestCommandsInput& in);

// ---- request rules ----
// The reply to a request that breaks these rules.
inline constexpr std::string_view kTextInvalidRequest = "Invalid request";
// Section and radio names from requests: letters, digits and '_' (the empty
// name passes).
bool ValidRequestName(std::string_view name);
// A pre-shared key: 8 to 63 bytes, or exactly 64 hex digits.
bool ValidWpaKey(std::string_view key);

}  // namespace tl::wifi
