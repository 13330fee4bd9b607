// Merging the observations of one refresh into one record per device, and
// the pure helpers the inventory's item lists are built with.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_inventory_records.h"
#include "devices/device_sources.h"

namespace tl::devices {

// Identity kinds and scopes of inventory devices.
inline constexpr std::string_view kIdentityKindMAC = "mac";
inline constexpr std::string_view kIdentityKindDUID = "duid_iaid";
inline constexpr std::string_view kIdentityScopePersistent = "persistent";
inline constexpr std::string_view kIdentityScopeBoot = "boot";

// One merged device during a refresh.
struct DeviceInventoryAggregate {
  std::string device_id;
  std::string mac;  // normalised; empty for DUID identities
  std::string hostname;
  std::string identity_kind;
  std::string identity_scope;
  bool online = false;
  std::set<std::string> addresses;  // canonical texts
};

// Aggregates by identity key, from DHCPv4, ARP and NDP observations, host
// hints, then DHCPv6 leases.
std::map<std::string, DeviceInventoryAggregate> MergeDeviceInventoryObservations(
    const DeviceInventorySourceSnapshot& snapshot);

// The address list of a set of address texts, optionally with the first one
// marked primary (IPv4 first, then global IPv6, then link-local).
std::vector<DeviceInventoryAddress> InventoryItemAddresses(const std::vector<std::string>& texts, bool mark_primary);

// Online first, newest "lastSeenAt" first, then device id.
void SortDeviceInventoryItems(std::vector<DeviceInventoryItem>& items);

// Identity kind and scope of a history entry.
DeviceInventoryIdentity InventoryHistoryIdentity(const DeviceInventoryHistoryItem& entry);


// The entry's addresses as a set of canonical texts.
std::set<std::string> HistoryAddressSet(const DeviceInventoryHistoryItem& entry);

}  // namespace tl::devices
