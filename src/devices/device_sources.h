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

#include "core/context.h"
#include "core/error.h"
#include "core/replaceable.h"
#include "devices/addr_helpers.h"

namespace tl::devices {

// One row of one source. Sources leave the fields they do not know empty; the
// merge normalises MAC and addresses itself.
struct deviceInventoryObservation {
  std::string MAC;
  std::string IPv4;
  std::string IPv6;
  std::string DUID;
  std::string IAID;
  std::string Hostname;
  bool Online = false;
  bool operator==(const deviceInventoryObservation&) const = default;
};

// A host hint kept for the inventory, stored under its normalised MAC.
struct HostHintSnapshot {
  std::string Hostname;
  std::vector<std::string> IPAddrs;
  std::vector<std::string> IPv6Addrs;
  bool operator==(const HostHintSnapshot&) const = default;
};

struct deviceInventorySourceSnapshot {
  std::vector<deviceInventoryObservation> ARP;
  std::vector<deviceInventoryObservation> DHCPv4;
  std::vector<deviceInventoryObservation> NDP;
  std::vector<deviceInventoryObservation> DHCPv6;
  std::map<std::string, HostHintSnapshot> HostHints;
  std::set<std::string> WifiMACs;
  std::vector<std::string> Reasons;
};

class deviceInventorySource {
 public:
  virtual ~deviceInventorySource() = default;
  virtual deviceInventorySourceSnapshot Read(const Context& ctx) = 0;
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
struct ubusHostHintItem {
  std::string name;
  std::vector<std::string> ipaddrs;
  std::vector<std::string> ip6addrs;
};
// Keyed by MAC text; a null value stays absent.
using ubusHostHintMap = std::map<std::string, std::optional<ubusHostHintItem>>;
// Decodes the call's JSON text.
Result<ubusHostHintMap> decodeHostHintReply(std::string_view text);

// ---- the radio family, as far as the inventory needs it ----
class WifiAssocLister {
 public:
  virtual ~WifiAssocLister() = default;
  // MACs of the stations associated with the board's access points.
  virtual Result<std::set<std::string>> AssocMacList(const Context& ctx) = 0;
};
// The radio family of this board, or nullptr when it has no Wi-Fi known to
// this system. The wireless area installs its selector here at start.
extern Replaceable<std::shared_ptr<WifiAssocLister>()> wifiSelect;

// ---- parsers (pure; the file and command readers feed them) ----
// Lease lines of /tmp/dhcp.leases.
Result<std::vector<deviceInventoryObservation>> parseDeviceInventoryDHCPv4(std::string_view text, int64_t now);
Result<std::vector<deviceInventoryObservation>> readDeviceInventoryDHCPv4(const std::string& path, int64_t now);
// Output of `ip -6 neigh show`.
Result<std::vector<deviceInventoryObservation>> parseDeviceInventoryNDP(std::string_view text);
// odhcpd's host file: address lines followed by the comment line of their lease.
Result<std::vector<deviceInventoryObservation>> parseDeviceInventoryDHCPv6(std::string_view text, int64_t now,
                                                                          const std::string& iface);
Result<std::vector<deviceInventoryObservation>> readDeviceInventoryDHCPv6(const std::string& path, int64_t now,
                                                                         const std::string& iface);

std::string normalizeInventoryHexID(std::string_view text);
std::string buildHostHintHostname(std::string_view name);
bool addressInPrefixes(const addr::IP& ip, const std::vector<addr::Prefix>& prefixes);
std::set<std::string> inventoryMACSet(const std::vector<deviceInventoryObservation>& observations);
std::map<std::string, HostHintSnapshot> buildLANHostHints(const ubusHostHintMap& reply,
                                                          const std::vector<addr::Prefix>& prefixes,
                                                          const std::set<std::string>& neighbourMACs);

// ---- the system source ----
// Everything Read reaches outside the process, one seam each; all must be set.
struct DeviceInventorySourcePorts {
  // IPv4 neighbours of the LAN (address and MAC, as the neighbour list gives them).
  std::function<Result<std::vector<std::pair<std::string, std::string>>>(const Context&)> readNeighbours;
  // Standard output of `ip -6 neigh show dev <device>`.
  std::function<Result<std::string>(const Context&, const std::string& device)> readNDP;
  std::function<Result<ubusHostHintMap>(const Context&)> readHostHints;
  std::function<Result<std::vector<addr::Prefix>>(const Context&)> readLANPrefixes;
  std::function<std::shared_ptr<WifiAssocLister>()> selectWifi;
  std::function<int64_t()> nowUnix;
  std::string dhcpv4Path = "/tmp/dhcp.leases";
  std::string dhcpv6Path = "/tmp/hosts/odhcpd";
  std::string lanDevice = "br-lan";
};
// The router's own: neighbour list, `ip`, `ubus`, the LAN status, wifiSelect.
DeviceInventorySourcePorts SystemDeviceInventorySourcePorts();

class systemDeviceInventorySource final : public deviceInventorySource {
 public:
  systemDeviceInventorySource() : systemDeviceInventorySource(SystemDeviceInventorySourcePorts()) {}
  explicit systemDeviceInventorySource(DeviceInventorySourcePorts ports) : ports_(std::move(ports)) {}
  deviceInventorySourceSnapshot Read(const Context& ctx) override;

 private:
  DeviceInventorySourcePorts ports_;
};

}  // namespace tl::devices
