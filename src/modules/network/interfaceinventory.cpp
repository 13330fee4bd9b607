/*
 * Decodes the kernel's link table, filters it to physical ports, and fills their speed, duplex and
 * traffic from sysfs. It turns the interface dump and the firewall zones into snapshots and
 * name-to-zone bindings. Service::ListInventory calls its readers for ports, interfaces and zones
 * in that order, then joins them per interface, with the resolver choosing the ports behind each
 * device. NetworkInterfaceGetConfig pairs one port read with the inventory and leaves out the
 * dhcpv6 interfaces.
 */
#include "modules/network/interfaceinventory.h"

#include <algorithm>
#include <charconv>

#include "core/read_file.h"
#include "core/text.h"
#include "json/record.h"
#include "net/format.h"
#include "net/path.h"

namespace tl::network::interfaceinventory {

// Only "info_kind" is taken from the linkinfo object.
Status FromJSON(const json::Value& v, LinkInfo& r) {
  json::ObjectReader in(v);
  in.Get("info_kind", r.kind);
  return in.status();
}

// Each `ip -json` key is mapped onto its field; the reader's accumulated status decides whether
// the record decoded.
Status FromJSON(const json::Value& v, IpInterface& r) {
  json::ObjectReader in(v);
  in.Get("ifindex", r.if_index)
      .Get("ifname", r.if_name)
      .Get("flags", r.flags)
      .Get("operstate", r.operstate)
      .Get("link_type", r.link_type)
      .Get("master", r.master)
      .Get("qdisc", r.qdisc)
      .Get("address", r.mac_address)
      .Get("linkinfo", r.link_info);
  return in.status();
}

namespace {

// A sysfs value with its line ends trimmed; nullopt when unreadable.
std::optional<std::string> ReadValue(const std::string& path) {
  // Every read failure becomes nullopt, so callers cannot tell a missing file from an unreadable
  // one.
  Result<std::string> r = ReadFile(path);
  if (!r) return std::nullopt;
  return std::string(TrimLineFeeds(*r));
}

// "<bytes> (<packets>pkts.)" when the byte counter reads; the packet count
// as the file holds it ("" when unreadable), bytes 0 when they do not parse.
std::string Traffic(const std::string& dir, std::string_view direction) {
  // For dir ".../eth0" and "tx" this reads ".../eth0/statistics/tx_bytes"; a missing byte file
  // gives "" without reading the packet file.
  std::optional<std::string> bytes = ReadValue(dir + "/statistics/" + std::string(direction) + "_bytes");
  if (!bytes) return "";
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(bytes->data(), bytes->data() + bytes->size(), n);
  // The whole trimmed value must parse; "12a" or a count beyond uint64_t leaves n at 0 instead of
  // a partial number.
  if (ec != std::errc() || end != bytes->data() + bytes->size()) n = 0;
  std::string packets =
      ReadValue(dir + "/statistics/" + std::string(direction) + "_packets").value_or(std::string());
  return net::ByteCountBinary(n) + " (" + packets + "pkts.)";
}

}  // namespace

Result<std::vector<IpInterface>> DecodeIpLinks(std::string_view text) {
  std::vector<IpInterface> links;
  if (Status s = json::Decode(text, links); !s) return Fail(s.error());
  return links;
}

Result<std::vector<IpInterface>> GetIpInterface(const Context& ctx, ports::CommandRunner& runner) {
  // The arguments go to the runner as a vector, so no shell is involved; a run failure comes back
  // as the runner's error.
  ports::CommandResult r = runner.Run(ctx, {"ip", "-pretty", "-detail", "-json", "link", "show"});
  if (!r.status) return Fail(r.status.error());
  return DecodeIpLinks(r.out);
}

std::vector<NetworkPortInfo> PortsFromLinks(const std::vector<IpInterface>& links, const std::string& sysfs_root) {
  std::vector<NetworkPortInfo> ports;
  for (const IpInterface& l : links) {
    // Radios are dropped by name; next, any link with a non-empty kind other than "dsa" is
    // dropped; last, any link without a device uevent file is dropped.
    if (l.if_name.starts_with("wlan")) continue;
    if (l.link_info && !l.link_info->kind.empty() && l.link_info->kind != "dsa") continue;
    const std::string dir = sysfs_root + "/class/net/" + l.if_name;
    if (!net::Exists(dir + "/device/uevent")) continue;
    NetworkPortInfo p;
    p.name = l.if_name;
    p.link_state = l.operstate;
    p.master = l.master;
    p.mac_address = l.mac_address;
    // A link that is down fails the speed read (EINVAL); "-1" is no link.
    if (std::optional<std::string> speed = ReadValue(dir + "/speed"); speed && *speed != "-1") {
      p.link_speed = *speed + " Mbit/s";
    }
    p.tx_packets = Traffic(dir, "tx");
    p.rx_packets = Traffic(dir, "rx");
    p.duplex = ReadValue(dir + "/duplex").value_or(std::string());
    ports.push_back(std::move(p));
  }
  // The names compare byte by byte, so "eth10" sorts before "eth2".
  std::sort(ports.begin(), ports.end(), [](const NetworkPortInfo& a, const NetworkPortInfo& b) { return a.name < b.name; });
  return ports;
}

Result<std::vector<Snapshot>> SnapshotsFromDump(const json::Lenient& dump) {
  if (!dump.IsObject()) return Fail("network interface dump is empty");
  std::vector<Snapshot> out;
  for (const json::Lenient& e : dump.Get("interface").Items()) {
    Snapshot s;
    s.name = e.Get("interface").String();
    if (s.name == "docker" || s.name == "loopback") continue;
    s.proto = e.Get("proto").String();
    s.port_name = e.Get("device").String();
    // Only the first address of each family is kept; further addresses in the dump are ignored.
    s.ipv4_addr = e.Get("ipv4-address").At(0).Get("address").String();
    s.ipv6_addr = e.Get("ipv6-address").At(0).Get("address").String();
    out.push_back(std::move(s));
  }
  return out;
}

std::map<std::string, std::string> BindingsFromZones(const std::vector<FirewallZoneSnapshot>& zones) {
  std::map<std::string, std::string> out;
  for (const FirewallZoneSnapshot& z : zones) {
    // A later zone overwrites an earlier one for the same interface name.
    for (const std::string& n : z.networks) out[n] = z.name;
  }
  return out;
}

std::pair<std::vector<NetworkPortInfo>, std::vector<std::string>> ResolveAttachments(
    const std::vector<NetworkPortInfo>& ports, const std::string& device) {
  std::pair<std::vector<NetworkPortInfo>, std::vector<std::string>> out;
  // An interface with no device gets two empty lists.
  if (device.empty()) return out;
  for (const NetworkPortInfo& p : ports) {
    if (p.master == device) out.first.push_back(p);
  }
  // With no bridge members, the device itself is looked up as a port, e.g. "eth1" for a wan bound
  // directly to it.
  if (out.first.empty()) {
    auto it = std::find_if(ports.begin(), ports.end(), [&](const NetworkPortInfo& p) { return p.name == device; });
    if (it != ports.end()) out.first.push_back(*it);
  }
  // The names follow the order of the first list, index by index.
  for (const NetworkPortInfo& p : out.first) out.second.push_back(p.name);
  return out;
}

Result<std::vector<Snapshot>> defaultNetworkInterfaceInventoryReader::Read(const Context& ctx) {
  Result<json::Lenient> dump = dump_(ctx);
  // The dump error and the parse error are both replaced by kInterfaceDumpFailed, so their cause
  // is lost.
  if (!dump) return Fail(kInterfaceDumpFailed);
  Result<std::vector<Snapshot>> snaps = SnapshotsFromDump(*dump);
  if (!snaps) return Fail(kInterfaceDumpFailed);
  return snaps;
}

// The context is unused, because the zone function takes none.
Result<std::map<std::string, std::string>> defaultNetworkInterfaceFirewallBindingReader::Read(const Context&) {
  Result<std::vector<FirewallZoneSnapshot>> zones = zones_();
  if (!zones) return Fail(zones.error());
  return BindingsFromZones(*zones);
}

Result<std::vector<NetworkInterfaceInfo>> Service::ListInventory(const Context& ctx) {
  // The first failing reader's error is returned as it is, and the readers after it are not
  // called.
  Result<std::vector<NetworkPortInfo>> ports = ports_->Read(ctx);
  if (!ports) return Fail(ports.error());
  Result<std::vector<Snapshot>> snaps = inventory_->Read(ctx);
  if (!snaps) return Fail(snaps.error());
  Result<std::map<std::string, std::string>> bindings = bindings_->Read(ctx);
  if (!bindings) return Fail(bindings.error());
  std::vector<NetworkInterfaceInfo> out;
  out.reserve(snaps->size());
  for (Snapshot& s : *snaps) {
    NetworkInterfaceInfo i;
    // Every interface is resolved against the full port list, so one port may appear under several
    // interfaces.
    std::tie(i.ports, i.device_names) = resolver_->Resolve(*ports, s.port_name);
    // The lookup runs before s.name is moved below; an interface in no zone keeps the default
    // firewall_type.
    if (auto it = bindings->find(s.name); it != bindings->end()) i.firewall_type = it->second;
    i.name = std::move(s.name);
    i.proto = std::move(s.proto);
    i.ipv4_addr = std::move(s.ipv4_addr);
    i.ipv6_addr = std::move(s.ipv6_addr);
    i.port_name = std::move(s.port_name);
    out.push_back(std::move(i));
  }
  return out;
}

Result<NetworkInterfaceGetConfigResponseResult> NetworkInterfaceGetConfig(const Context& ctx, const PortStatusFn& ports,
                                                                          const InventoryFn& inventory) {
  // The inventory reads the ports again, so devices and the interfaces' ports come from two
  // separate reads.
  Result<std::vector<NetworkPortInfo>> devices = ports(ctx);
  if (!devices) return Fail(devices.error());
  Result<std::vector<NetworkInterfaceInfo>> ifaces = inventory(ctx);
  if (!ifaces) return Fail(ifaces.error());
  NetworkInterfaceGetConfigResponseResult out;
  out.devices = std::move(*devices);
  for (NetworkInterfaceInfo& i : *ifaces) {
    // Only the exact protocol "dhcpv6" is dropped; "dhcp" and every other protocol stay.
    if (i.proto != "dhcpv6") out.interfaces.push_back(std::move(i));
  }
  return out;
}

}  // namespace tl::network::interfaceinventory
