/*
 * Builds one merged record per device from the observations of a refresh, and supplies small
 * helpers for address lists, item order and history identity. MergeDeviceInventoryObservations
 * passes every DHCPv4, ARP and NDP observation, then every host hint, through one lambda that
 * finds or creates the aggregate under the MAC identity key. It then indexes the collected
 * addresses and attaches each DHCPv6 lease either to the device already holding its address or to
 * a DUID/IAID aggregate. Addresses are stored only as canonical texts, so set membership and index
 * lookups compare like with like.
 */
#include "devices/device_inventory_merge.h"

#include <algorithm>

#include "core/text.h"
#include "net/address.h"

namespace tl::devices {
namespace {

// A text whose canonical form is empty is skipped, so blank or unparsable addresses never reach a
// set.
void AddInventoryAddress(std::set<std::string>& set, std::string_view text) {
  std::string a = net::CanonicalInventoryAddress(text);
  if (!a.empty()) set.insert(std::move(a));
}

}  // namespace

// The stored texts are deduplicated and sorted, then canonicalised; two texts with one canonical
// form become one member.
std::set<std::string> HistoryAddressSet(const DeviceInventoryHistoryItem& entry) {
  std::set<std::string> out;
  for (const auto& a : UniqueSortedStrings(entry.addresses)) AddInventoryAddress(out, a);
  return out;
}

std::map<std::string, DeviceInventoryAggregate> MergeDeviceInventoryObservations(
    const DeviceInventorySourceSnapshot& s) {
  std::map<std::string, DeviceInventoryAggregate> aggs;
  // Returns the aggregate for this MAC, creating it on first sight. Returns null when the MAC
  // normalises to empty, and the caller then drops the observation's addresses.
  auto apply = [&](std::string_view mac_text, std::string_view host, bool online) -> DeviceInventoryAggregate* {
    std::string mac = net::NormalizeInventoryMAC(mac_text);
    if (mac.empty()) return nullptr;
    // Aggregates are keyed by the identity key, not the MAC text. Two MAC texts that yield one key
    // merge into one device, whose mac keeps the first normalised form.
    std::string key = net::MACIdentityKey(mac);
    auto [it, fresh] = aggs.try_emplace(key);
    DeviceInventoryAggregate& a = it->second;
    if (fresh) {
      a.device_id = key;
      a.mac = mac;
      a.identity_kind = kIdentityKindMAC;
      a.identity_scope = kIdentityScopePersistent;
    }
    // The first non-empty trimmed name wins, so the order of the loops below decides which source
    // names the device.
    if (a.hostname.empty()) a.hostname = Trimmed(host);
    // Online is sticky within a refresh: one online observation makes the device online, even if
    // others say offline.
    a.online = a.online || online;
    return &a;
  };
  // Leases first, so a lease's name wins over a neighbour's or a hint's.
  for (const auto* list : {&s.dhcpv4, &s.arp, &s.ndp}) {
    for (const auto& o : *list) {
      // Both fields are offered; an empty one is dropped by AddInventoryAddress, so an IPv4-only
      // lease adds one address.
      if (auto* a = apply(o.mac, o.hostname, o.online)) {
        AddInventoryAddress(a->addresses, o.ipv4);
        AddInventoryAddress(a->addresses, o.ipv6);
      }
    }
  }
  for (const auto& [mac, hint] : s.host_hints) {
    // Hints never mark a device online, and they name it only when no lease or neighbour entry
    // did.
    if (auto* a = apply(mac, hint.hostname, false)) {
      for (const auto& t : hint.ip_addrs) AddInventoryAddress(a->addresses, t);
      for (const auto& t : hint.ipv6_addrs) AddInventoryAddress(a->addresses, t);
    }
  }
  // DHCPv6 leases only name a device that already holds the address; the
  // others become boot-scoped DUID devices. The index is not updated by them.
  std::map<std::string, DeviceInventoryAggregate*> index;
  // Pointers into aggs stay valid while DUID aggregates are added below, because std::map
  // insertion moves no other element. For an address held by two devices, try_emplace keeps the
  // one with the smaller key.
  for (auto& [key, a] : aggs)
    for (const auto& address : a.addresses) index.try_emplace(address, &a);
  for (const auto& o : s.dhcpv6) {
    std::string address = net::CanonicalInventoryAddress(o.ipv6);
    if (address.empty()) continue;
    // The device already holding the address gains the lease's name only if it has none; its
    // addresses and identity stay unchanged.
    if (auto hit = index.find(address); hit != index.end()) {
      if (hit->second->hostname.empty()) hit->second->hostname = Trimmed(o.hostname);
      continue;
    }
    std::string duid = NormalizeInventoryHexID(o.duid);
    std::string iaid = NormalizeInventoryHexID(o.iaid);
    // A lease that lacks either id, and matches no known address, is dropped.
    if (duid.empty() || iaid.empty()) continue;
    std::string key = "duid:" + duid + ":" + iaid;
    auto [it, fresh] = aggs.try_emplace(key);
    DeviceInventoryAggregate& a = it->second;
    if (fresh) {
      a.device_id = key;
      a.identity_kind = kIdentityKindDUID;
      a.identity_scope = kIdentityScopeBoot;
    }
    if (a.hostname.empty()) a.hostname = Trimmed(o.hostname);
    // Two leases with one address but different DUIDs become two devices that both hold it.
    a.addresses.insert(address);
  }
  return aggs;
}

// Keeps the order and primary flags that net::InventoryAddresses produced, moving each address
// text across.
std::vector<DeviceInventoryAddress> InventoryItemAddresses(const std::vector<std::string>& texts, bool mark_primary) {
  std::vector<DeviceInventoryAddress> out;
  for (auto& a : net::InventoryAddresses(texts, mark_primary))
    out.push_back(DeviceInventoryAddress{a.family, std::move(a.address), a.primary});
  return out;
}

// Online devices sort before offline ones. Then larger last_seen_at comes first, compared as
// strings. Then the smaller device_id comes first, which breaks every tie between distinct ids.
void SortDeviceInventoryItems(std::vector<DeviceInventoryItem>& items) {
  std::sort(items.begin(), items.end(), [](const DeviceInventoryItem& a, const DeviceInventoryItem& b) {
    if (a.online != b.online) return a.online;
    if (a.last_seen_at != b.last_seen_at) return a.last_seen_at > b.last_seen_at;
    return a.device_id < b.device_id;
  });
}

// Stored kind and scope are used only when both are non-empty. Otherwise any id starting with
// "duid:" is treated as DUID with boot scope; every other id, including an empty one, is treated
// as MAC with persistent scope.
DeviceInventoryIdentity InventoryHistoryIdentity(const DeviceInventoryHistoryItem& e) {
  if (!e.identity_kind.empty() && !e.identity_scope.empty()) return {e.identity_kind, e.identity_scope};
  if (e.device_id.size() > 4 && e.device_id.starts_with("duid:"))
    return {std::string(kIdentityKindDUID), std::string(kIdentityScopeBoot)};
  return {std::string(kIdentityKindMAC), std::string(kIdentityScopePersistent)};
}

}  // namespace tl::devices
