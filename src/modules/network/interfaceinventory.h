// The interface inventory: the router's logical (UCI) interfaces with their
// addresses, protocol, firewall zone and the physical ports behind them, and
// the physical ports themselves (the kernel's link table, less bridges,
// tunnels, virtual pairs and radios, with link state, speed and traffic from
// sysfs). Nothing is cached: every call reads the system anew.
//
//   interfaceinventory::Service svc(
//       std::make_shared<interfaceinventory::defaultNetworkPortStatusReader>(),
//       std::make_shared<interfaceinventory::defaultNetworkInterfaceInventoryReader>(),
//       std::make_shared<interfaceinventory::defaultNetworkInterfaceFirewallBindingReader>(),
//       std::make_shared<interfaceinventory::defaultNetworkInterfacePortAttachmentResolver>());
//   auto ifaces = svc.ListInventory(ctx);  // lan on br-lan with eth0 and eth2, wan on eth1, ...
//
// The default readers reach the system through function values (the port
// status, the interface dump, the firewall zones) that tests swap as a unit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/lenient.h"
#include "modules/network/records.h"
#include "ports/command_runner.h"

namespace tl::network::interfaceinventory {

// Any failure to read the interface dump.
inline constexpr char kInterfaceDumpFailed[] = "获取网络接口失败";
// Where the kernel's per-link files live unless a test points elsewhere.
inline constexpr char kSysfsRoot[] = "/sys";

// ---- the kernel's link table (`ip -json link show`) ----
struct LinkInfo {
  std::string kind;  // "info_kind": "bridge", "veth", "dsa", ...
};
struct IpInterface {
  int64_t if_index = 0;  // "ifindex"
  std::string if_name;   // "ifname"
  std::vector<std::string> flags;
  std::string operstate;  // as `ip` prints it: "UP", "DOWN", "UNKNOWN"
  std::string link_type;  // "link_type"
  std::string master;
  std::string qdisc;
  std::string mac_address;           // "address"
  std::optional<LinkInfo> link_info;  // "linkinfo"
};

// Decodes `ip -json` output; anything but a JSON list of link records fails.
Result<std::vector<IpInterface>> DecodeIpLinks(std::string_view text);
// Runs `ip -pretty -detail -json link show` (no shell); the run error (a
// non-zero exit included) or the decode error.
Result<std::vector<IpInterface>> GetIpInterface(const Context& ctx, ports::CommandRunner& runner);
// The physical ports among the links, sorted by name in byte order: a link is
// skipped when its name begins with "wlan", when it has a kind other than
// "dsa", or when <sysfs_root>/class/net/<name>/device/uevent does not exist.
// Unreadable speed, counter or duplex files leave those fields empty.
std::vector<NetworkPortInfo> PortsFromLinks(const std::vector<IpInterface>& links, const std::string& sysfs_root);
// The router's ports: `ip` through the system runner, sysfs at kSysfsRoot.
Result<std::vector<NetworkPortInfo>> getPortStatus(const Context& ctx);

// ---- interface dump and firewall zones ----
// One interface of the dump.
struct Snapshot {
  std::string name;       // "interface"
  std::string proto;      // "proto"
  std::string port_name;  // "device"
  std::string ipv4_addr;  // "address" of the first "ipv4-address"
  std::string ipv6_addr;  // "address" of the first "ipv6-address"
};
// The dump's interfaces in its order, without "docker" and "loopback"; a
// missing or mistyped member reads as "". A document without an object fails
// with "network interface dump is empty".
Result<std::vector<Snapshot>> SnapshotsFromDump(const json::Lenient& dump);
// `ubus call network.interface dump`.
Result<json::Lenient> ReadInterfaceDump(const Context& ctx);

// One "zone" section of the firewall package.
struct FirewallZoneSnapshot {
  std::string section_name;           // its name, or "@zone[i]" when unnamed
  std::string name;                   // last value of `name`
  std::vector<std::string> networks;  // every value of `network`
};
// The firewall's zones in file order, re-read from disk first; the reload's
// error ("reading config file failed: ...") when the package cannot be read.
Result<std::vector<FirewallZoneSnapshot>> ReadFirewallZones();
// Interface name -> zone name; a later zone listing the same interface wins.
std::map<std::string, std::string> BindingsFromZones(const std::vector<FirewallZoneSnapshot>& zones);

// ---- ports of the use case ----
class PortStatusReader {
 public:
  virtual ~PortStatusReader() = default;
  virtual Result<std::vector<NetworkPortInfo>> Read(const Context& ctx) = 0;
};
class InventoryReader {
 public:
  virtual ~InventoryReader() = default;
  virtual Result<std::vector<Snapshot>> Read(const Context& ctx) = 0;
};
class FirewallBindingReader {
 public:
  virtual ~FirewallBindingReader() = default;
  virtual Result<std::map<std::string, std::string>> Read(const Context& ctx) = 0;
};
class PortAttachmentResolver {
 public:
  virtual ~PortAttachmentResolver() = default;
  // The ports behind `device` and their names, in the same order.
  virtual std::pair<std::vector<NetworkPortInfo>, std::vector<std::string>> Resolve(
      const std::vector<NetworkPortInfo>& ports, const std::string& device) = 0;
};

// No device: nothing. Otherwise the ports whose master is the device (a
// bridge's members, in the ports' order), else the port named the device.
std::pair<std::vector<NetworkPortInfo>, std::vector<std::string>> ResolveAttachments(
    const std::vector<NetworkPortInfo>& ports, const std::string& device);

class Service {
 public:
  Service(std::shared_ptr<PortStatusReader> ports, std::shared_ptr<InventoryReader> inventory,
          std::shared_ptr<FirewallBindingReader> bindings, std::shared_ptr<PortAttachmentResolver> resolver)
      : ports_(std::move(ports)),
        inventory_(std::move(inventory)),
        bindings_(std::move(bindings)),
        resolver_(std::move(resolver)) {}
  // Reads the ports, the interfaces, then the zones (each failure returned as
  // it is); one record per interface in dump order.
  Result<std::vector<NetworkInterfaceInfo>> ListInventory(const Context& ctx);

 private:
  std::shared_ptr<PortStatusReader> ports_;
  std::shared_ptr<InventoryReader> inventory_;
  std::shared_ptr<FirewallBindingReader> bindings_;
  std::shared_ptr<PortAttachmentResolver> resolver_;
};

// ---- the default readers ----
using PortStatusFn = std::function<Result<std::vector<NetworkPortInfo>>(const Context&)>;
using InterfaceDumpFn = std::function<Result<json::Lenient>(const Context&)>;
using FirewallZonesFn = std::function<Result<std::vector<FirewallZoneSnapshot>>()>;

class defaultNetworkPortStatusReader final : public PortStatusReader {
 public:
  explicit defaultNetworkPortStatusReader(PortStatusFn read = getPortStatus) : read_(std::move(read)) {}
  Result<std::vector<NetworkPortInfo>> Read(const Context& ctx) override { return read_(ctx); }

 private:
  PortStatusFn read_;
};

// Any failure of the dump is reported as kInterfaceDumpFailed.
class defaultNetworkInterfaceInventoryReader final : public InventoryReader {
 public:
  explicit defaultNetworkInterfaceInventoryReader(InterfaceDumpFn dump = ReadInterfaceDump)
      : dump_(std::move(dump)) {}
  Result<std::vector<Snapshot>> Read(const Context& ctx) override;

 private:
  InterfaceDumpFn dump_;
};

class defaultNetworkInterfaceFirewallBindingReader final : public FirewallBindingReader {
 public:
  explicit defaultNetworkInterfaceFirewallBindingReader(FirewallZonesFn zones = ReadFirewallZones)
      : zones_(std::move(zones)) {}
  Result<std::map<std::string, std::string>> Read(const Context& ctx) override;

 private:
  FirewallZonesFn zones_;
};

class defaultNetworkInterfacePortAttachmentResolver final : public PortAttachmentResolver {
 public:
  std::pair<std::vector<NetworkPortInfo>, std::vector<std::string>> Resolve(
      const std::vector<NetworkPortInfo>& ports, const std::string& device) override {
    return ResolveAttachments(ports, device);
  }
};

// ---- the configuration view ----
using InventoryFn = std::function<Result<std::vector<NetworkInterfaceInfo>>(const Context&)>;
// The ports (through `ports`), then the inventory (which reads the ports once
// more), less the interfaces whose protocol is exactly "dhcpv6". The ports
// carry no interface names.
Result<NetworkInterfaceGetConfigResponseResult> NetworkInterfaceGetConfig(const Context& ctx, const PortStatusFn& ports,
                                                                          const InventoryFn& inventory);

}  // namespace tl::network::interfaceinventory
