/*
 * Fills each port's interface list by joining the port status with the interface dump. The
 * membership reader reuses the inventory's reader and keeps only each interface's name and port.
 * GetPortList reads ports first, then memberships, and returns the first failure. A member
 * attaches to a port named like its device, or to a port whose master is that device.
 */
#include "modules/network/portlist.h"

namespace tl::network::portlist {

Result<std::vector<MembershipSnapshot>> defaultNetworkPortMembershipReader::Read(const Context& ctx) {
  // The inventory's reader walks the same dump with the same drops.
  Result<std::vector<interfaceinventory::Snapshot>> snaps =
      interfaceinventory::defaultNetworkInterfaceInventoryReader(dump_).Read(ctx);
  if (!snaps) return Fail(snaps.error());
  std::vector<MembershipSnapshot> out;
  out.reserve(snaps->size());
  // Each snapshot is moved from, which is fine because `snaps` is not used afterwards. `port_name`
  // becomes the member's device.
  for (auto& s : *snaps) out.push_back({std::move(s.name), std::move(s.port_name)});
  return out;
}

Result<NetworkPortListResponse> Service::GetPortList(const Context& ctx) {
  Result<std::vector<NetworkPortInfo>> ports = ports_->Read(ctx);
  if (!ports) return Fail(ports.error());
  Result<std::vector<MembershipSnapshot>> members = members_->Read(ctx);
  if (!members) return Fail(members.error());
  // Example: eth0 with master br-lan and member {lan, br-lan} gives eth0 ["lan"]. The list is
  // created only on a first match, so an unused port keeps null. Members without a device are
  // skipped.
  for (const MembershipSnapshot& m : *members) {
    if (m.device.empty()) continue;
    for (NetworkPortInfo& p : *ports) {
      if (p.name != m.device && p.master != m.device) continue;
      if (!p.interface_names) p.interface_names.emplace();
      p.interface_names->push_back(m.interface_name);
    }
  }
  NetworkPortListResponse r;
  r.result.emplace().ports = std::move(*ports);
  return r;
}

}  // namespace tl::network::portlist
