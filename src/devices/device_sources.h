// Observation sources of the device inventory: one Read gathers what the
// router knows about LAN devices right now (IPv4 neighbours, DHCPv4 leases,
// IPv6 neighbours, DHCPv6 leases, host hints, Wi-Fi associations). A source
// that cannot be read adds a reason word and contributes nothing; Read itself
// never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "net/address.h"
#include "devices/lan_prefixes.h"

namespace tl::devices {

// One row of one source. Sources leave the fields they do not know empty; the
// merge normalises MAC and addresses itself.
struct DeviceInventoryObservation {
  std::string mac;
  std::string ipv4;
  std::string ipv6;
  std::string duid;
  std::string iaid;
  std::string hostname;
  bool online = false;
  bool operator==(const DeviceInventoryObservation&) const = default;
};

// A host hint kept for the inventory, stored under its normalised MAC.
struct HostHintSnapshot {
  std::string hostname;
  std::vector<std::string> ip_addrs;    // IPv4
  std::vector<std::string> ipv6_addrs;
  bool operator==(const HostHintSnapshot&) const = default;
};

struct DeviceInventorySourceSnapshot {
  std::vector<DeviceInventoryObservation> arp;     // IPv4 neighbour list
  std::vector<DeviceInventoryObservation> dhcpv4;  // DHCPv4 leases
  std::vector<DeviceInventoryObservation> ndp;     // IPv6 neighbour table
  std::vector<DeviceInventoryObservation> dhcpv6;  // DHCPv6 leases
  std::map<std::string, HostHintSnapshot> host_hints;  // by normalised MAC
  std::set<std::string> wifi_macs;                     // normalised
  std::vector<std::string> reasons;                    // of sources that failed
};

class DeviceInventorySource {
 public:
  virtual ~DeviceInventorySource() = default;
  virtual DeviceInventorySourceSnapshot Read(const Context& ctx) = 0;
};

// Reason words, in the order Read appends them.
inline constexpr const char* kReasonARP = "arp_unavailable";
inline constexpr const char* kReasonDHCPv4 = "dhcpv4_unavailable";
inline constexpr const char* kReasonNDP = "ndp_unavailable";
inline constexpr const char* kReasonDHCPv6 = "dhcpv6_unavailable";
inline constexpr const char* kReasonHostHints = "host_hints_unavailable";
inline constexpr const char* kReasonLANPrefixes = "lan_prefixes_unavailable";
inline constexpr const char* kReasonWifiAssoc = "wifi_assoc_unavailable";

// ---- host-hint reply of "luci-rpc getHostHints" ----
struct UbusHostHintItem {
  std::string name;
  std::vector<std::string> ipaddrs;
  std::vector<std::string> ip6addrs;
};
// Keyed by MAC text; a null value stays absent.
using UbusHostHintMap = std::map<std::string, std::optional<UbusHostHintItem>>;
// Decodes the call's JSON text.
Result<UbusHostHintMap> DecodeHostHintReply(std::string_view text);

// ---- the radio family, as far as the inventory needs it ----
class WifiAssocLister {
 public:
  virtual ~WifiAssocLister() = default;
  // MACs of the stations associated with the board's access points.
  virtual Result<std::set<std::string>> AssocMacList(const Context& ctx) = 0;
};
// Picks the radio family of this board, or nullptr when it has no Wi-Fi known
// to this system. The wireless area's selector is handed to the inventory
// when the back end builds it.
using WifiSelector = std::function<std::shared_ptr<WifiAssocLister>()>;
// The selector of a board without a radio family known to this system.
std::shared_ptr<WifiAssocLister> NoWifi();

// ---- parsers (pure; the file and command readers feed them) ----
// Lease lines of /tmp/dhcp.leases.
Result<std::vector<DeviceInventoryObservation>> ParseDeviceInventoryDHCPv4(std::string_view text, int64_t now);
Result<std::vector<DeviceInventoryObservation>> ReadDeviceInventoryDHCPv4(const std::string& path, int64_t now);
// Output of `ip -6 neigh show`.
Result<std::vector<DeviceInventoryObservation>> ParseDeviceInventoryNDP(std::string_view text);
// odhcpd's host file: address lines followed by the comment line of their lease.
Result<std::vector<DeviceInventoryObservation>> ParseDeviceInventoryDHCPv6(std::string_view text, int64_t now,
                                                                          const std::string& iface);
Result<std::vector<DeviceInventoryObservation>> ReadDeviceInventoryDHCPv6(const std::string& path, int64_t now,
                                                                         const std::string& iface);

std::string NormalizeInventoryHexID(std::string_view text);
std::string BuildHostHintHostname(std::string_view name);
bool AddressInPrefixes(const net::IPAddress& ip, const std::vector<IPPrefix>& prefixes);
std::set<std::string> InventoryMACSet(const std::vector<DeviceInventoryObservation>& observations);
std::map<std::string, HostHintSnapshot> BuildLANHostHints(const UbusHostHintMap& reply,
                                                          const std::vector<IPPrefix>& prefixes,
                                                          const std::set<std::string>& neighbour_macs);

// ---- the system source ----
// Everything Read reaches outside the process, one seam each; all must be set.
struct DeviceInventorySourcePorts {
  // IPv4 neighbours of the LAN (address and MAC, as the neighbour list gives them).
  std::function<Result<std::vector<std::pair<std::string, std::string>>>(const Context&)> read_neighbours;
  // Standard output of `ip -6 neigh show dev <device>`.
  std::function<Result<std::string>(const Context&, const std::string& device)> read_ndp;
  std::function<Result<UbusHostHintMap>(const Context&)> read_host_hints;
  std::function<Result<std::vector<IPPrefix>>(const Context&)> read_lan_prefixes;
  std::function<std::shared_ptr<WifiAssocLister>()> select_wifi;
  Clock clock;  // lease expiry is compared with its wall time
  std::string dhcpv4_path = "/tmp/dhcp.leases";
  std::string dhcpv6_path = "/tmp/hosts/odhcpd";
  std::string lan_device = "br-lan";
};
// The router's own: neighbour list, `ip`, `ubus`, the LAN status and the
// given radio family selector.
DeviceInventorySourcePorts SystemDeviceInventorySourcePorts(WifiSelector select_wifi);

class SystemDeviceInventorySource final : public DeviceInventorySource {
 public:
  explicit SystemDeviceInventorySource(DeviceInventorySourcePorts ports) : ports_(std::move(ports)) {}
  DeviceInventorySourceSnapshot Read(const Context& ctx) override;

 private:
  DeviceInventorySourcePorts ports_;
};

}  // namespace tl::devices
