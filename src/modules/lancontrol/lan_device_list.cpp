/*
 * Builds the LAN device list. The default readers turn system stores into maps, and GetListDevices
 * reads the LAN status and the neighbour inventory (the only reads that can fail the call), then
 * every other reader best effort. Their maps are folded into each device through the Merge
 * functions: host hints, wireless membership, static assignments and blocks match on the device's
 * MAC, while rates and limits match on its IP. Tags are read before static assignments because the
 * assignment reader takes them. The factories wire the default readers from a
 * LanDeviceListDefaults.
 */
#include "modules/lancontrol/lan_device_list.h"

#include <utility>

#include "core/text.h"
#include "devices/network_device_list.h"
#include "traffic/speed_stats.h"

namespace tl::lancontrol {
namespace {

class DefaultDhcpTagReader final : public DhcpTagReader {
 public:
  explicit DefaultDhcpTagReader(std::shared_ptr<dhcp::DhcpConfigStore> store) : store_(std::move(store)) {}
  Result<std::vector<dhcp::LANCtrlDhcpTagInfo>> ReadDhcpTags(const Context& ctx,
                                                             const dhcp::LanStatusSnapshot& status) override {
    // The stored DHCP state is combined with the LAN status snapshot, and only the tag list of the
    // result is returned.
    return dhcp::buildGlobalDhcpTags(status, store_->LoadLanState(ctx)).tags;
  }

 private:
  const std::shared_ptr<dhcp::DhcpConfigStore> store_;
};

class DefaultWifiAssocReader final : public WifiAssocReader {
 public:
  explicit DefaultWifiAssocReader(devices::WifiSelector select) : select_(std::move(select)) {}
  Result<std::set<std::string>> ReadWifiAssoc(const Context& ctx) override {
    // No selector, or a selector that yields no lister, means there is no radio family; that gives
    // an empty set, not an error.
    std::shared_ptr<devices::WifiAssocLister> family = select_ ? select_() : nullptr;
    if (!family) return std::set<std::string>{};
    Result<std::set<std::string>> macs = family->AssocMacList(ctx);
    // A failed association query also reads as no wireless clients, so devices stay "lan" and the
    // list still answers.
    if (!macs) return std::set<std::string>{};
    return macs;
  }

 private:
  const devices::WifiSelector select_;
};

class DefaultTrafficStatReader final : public TrafficStatReader {
 public:
  Result<std::map<std::string, TrafficStatSnapshot>> ReadTrafficStats(
      const Context&, const LanSpeedSampler& sampler, const std::vector<LANDevice>& devices) override {
    std::map<std::string, TrafficStatSnapshot> out;
    // With an empty sampler the map is empty, so MergeLanDeviceTrafficStat leaves every device's
    // rates as they were.
    if (!sampler) return out;
    for (const LANDevice& d : devices) {
      // Devices without an address cannot be sampled. Each remaining device costs one sampler
      // call.
      if (d.ip.empty()) continue;
      // Not the request's context: a page that goes away mid-list does not
      // cut the remaining rate requests short.
      traffic::LanStatsSnapshot snap = sampler(Context::Background(), d.ip, true);
      // Only the first host's first slot is used; a device with no sample gets no entry at all.
      if (snap.hosts.empty() || snap.hosts.front().items.empty()) continue;
      const traffic::SlotRef& slot = snap.hosts.front().items.front();
      // tx_avg becomes upload and rx_avg becomes download. Devices sharing an IP overwrite one
      // another, and the last one wins.
      out[d.ip] = TrafficStatSnapshot{.UploadSpeed = slot->tx_avg, .DownloadSpeed = slot->rx_avg};
    }
    return out;
  }
};

class DefaultStaticAssignmentReader final : public StaticAssignmentReader {
 public:
  explicit DefaultStaticAssignmentReader(std::shared_ptr<dhcp::StaticAssignmentListReader> list)
      : list_(std::move(list)) {}
  Result<std::map<std::string, LANStaticAssigned>> ReadStaticAssignments(
      const Context& ctx, const std::vector<dhcp::LANCtrlDhcpTagInfo>& tags) override {
    std::map<std::string, LANStaticAssigned> out;
    Result<std::vector<LANStaticAssigned>> items = list_->ReadStaticAssignments(ctx, tags);
    // A failed list read gives an empty map, so no device gets a stored assignment merged in.
    if (!items) return out;
    for (LANStaticAssigned& item : *items) {
      // Entries without a MAC are dropped. When two entries share a MAC, the later one in the list
      // wins.
      if (!item.assignedMac.empty()) out[item.assignedMac] = std::move(item);
    }
    return out;
  }

 private:
  const std::shared_ptr<dhcp::StaticAssignmentListReader> list_;
};

class DefaultLanDeviceSpeedLimitReader final : public LanDeviceSpeedLimitReader {
 public:
  explicit DefaultLanDeviceSpeedLimitReader(std::shared_ptr<LanSpeedLimitRuleStore> store)
      : store_(std::move(store)) {}
  Result<LanDeviceSpeedLimitMaps> ReadSpeedLimits(const Context& ctx) override {
    LanDeviceSpeedLimitMaps out;
    Result<policystore::SpeedLimitRuleLists> lists = store_->ReadRuleLists(ctx);
    // A failed rule read means no blocks and no limits, so every device keeps its open speed
    // limit.
    if (!lists) return out;
    for (LANCtrlSpeedLimitItem& b : lists->blocks) {
      // Blocks are keyed by MAC and skipped when the MAC is empty; for duplicate MACs the later
      // one wins.
      if (!b.mac.empty()) out.blocks[b.mac] = std::move(b);
    }
    for (LANCtrlSpeedLimitItem& l : lists->limits) {
      // Limits are keyed by IP and skipped when the IP is empty; for duplicate IPs the later one
      // wins.
      if (!l.ip.empty()) out.limits[l.ip] = std::move(l);
    }
    return out;
  }

 private:
  const std::shared_ptr<LanSpeedLimitRuleStore> store_;
};

}  // namespace

std::optional<LANDevice> BuildDeviceInventoryItem(std::string_view ip, std::string_view mac) {
  std::string addr(TrimSpace(ip));
  std::string hw = AsciiUpper(TrimSpace(mac));
  if (addr.empty() || hw.empty()) return std::nullopt;
  LANDevice d;
  d.ip = addr;
  d.mac = hw;
  d.intr = "lan";
  // Each device starts as its own static assignment with an open speed limit, so the merges always
  // have a record to fill even when nothing is stored.
  d.staticAssigned = LANStaticAssigned{.assignedIP = addr, .assignedMac = hw};
  d.speedLimit = LANCtrlSpeedLimitItem{.ip = addr, .mac = hw, .networkAccess = true};
  return d;
}

std::map<std::string, devices::HostHintSnapshot> BuildBestEffortHostHints(
    const Result<devices::UbusHostHintMap>& reply) {
  std::map<std::string, devices::HostHintSnapshot> out;
  if (!reply) return out;
  for (const auto& [mac, item] : *reply) {
    // Null entries are skipped. Keys get the same trim and upper-casing as device MACs, so "
    // aa:bb:cc:dd:ee:ff" matches a device read as "AA:BB:CC:DD:EE:FF"; keys that collapse to the
    // same value overwrite one another in map order.
    if (!item) continue;
    out[AsciiUpper(TrimSpace(mac))] = devices::HostHintSnapshot{.hostname = devices::BuildHostHintHostname(item->name)};
  }
  return out;
}

void MergeLanDeviceStaticAssignment(LANDevice& d, const std::map<std::string, LANStaticAssigned>& assignments) {
  auto it = assignments.find(d.mac);
  if (it == assignments.end()) return;
  // A device that reaches here without an assignment record gets an empty one, which the next two
  // lines fill from the device.
  LANStaticAssigned& own = d.staticAssigned ? *d.staticAssigned : d.staticAssigned.emplace();
  if (own.assignedIP.empty()) own.assignedIP = d.ip;
  if (own.assignedMac.empty()) own.assignedMac = d.mac;
  // The stored tag, binding and name, with the address and MAC the device
  // has now.
  LANStaticAssigned merged = it->second;
  merged.assignedIP = own.assignedIP;
  merged.assignedMac = own.assignedMac;
  d.staticAssigned = std::move(merged);
  // Runs after the hint step in GetListDevices, so a non-empty stored name overrides the ubus host
  // name.
  if (!it->second.hostname.empty()) d.hostname = it->second.hostname;
}

void MergeLanDeviceTrafficStat(LANDevice& d, const std::map<std::string, TrafficStatSnapshot>& rates) {
  auto it = rates.find(d.ip);
  if (it == rates.end()) return;
  d.uploadSpeed = it->second.UploadSpeed;
  d.downloadSpeed = it->second.DownloadSpeed;
  // The numeric rates and their text forms always come from the same snapshot.
  d.uploadSpeedStr = traffic::speedstats::SpeedText(it->second.UploadSpeed);
  d.downloadSpeedStr = traffic::speedstats::SpeedText(it->second.DownloadSpeed);
}

void MergeLanDeviceSpeedLimit(LANDevice& d, const LanDeviceSpeedLimitMaps& rules) {
  // Builds the same open record as BuildDeviceInventoryItem, so devices from any reader have one
  // to update.
  if (!d.speedLimit) d.speedLimit = LANCtrlSpeedLimitItem{.ip = d.ip, .mac = d.mac, .networkAccess = true};
  LANCtrlSpeedLimitItem& s = *d.speedLimit;
  if (s.ip.empty()) s.ip = d.ip;
  if (s.mac.empty()) s.mac = d.mac;
  auto block = rules.blocks.find(d.mac);
  auto limit = rules.limits.find(d.ip);
  const bool blocked = block != rules.blocks.end();
  const bool limited = limit != rules.limits.end();
  // With no rule the record keeps its values, apart from the empty address fields filled above;
  // networkAccess and enabled are left alone.
  if (!blocked && !limited) return;
  if (limited) {
    s.ip = limit->second.ip;
    s.uploadSpeed = limit->second.uploadSpeed;
    s.downloadSpeed = limit->second.downloadSpeed;
    s.comment = limit->second.comment;
  }
  // Example: a device with both a block and a limit takes the limit's address, speeds and comment,
  // then the block's MAC, and ends with networkAccess false and enabled true.
  if (blocked) s.mac = block->second.mac;
  s.networkAccess = !blocked;
  s.enabled = true;
}

Result<LANDeviceResponse> LanDeviceListService::GetListDevices(const Context& ctx, const LanSpeedSampler& sampler) {
  Result<dhcp::LanStatusSnapshot> status = r_.status->ReadLanStatus(ctx);
  // The LAN status is the only input the tag reader needs, so its failure fails the whole list.
  if (!status) return Fail(status.error());
  Result<std::vector<LANDevice>> inventory = r_.inventory->ReadInventory(ctx);
  std::vector<LANDevice> devices;
  if (inventory) {
    devices = std::move(*inventory);
  } else if (inventory.error().Find<devices::devicelist::NoARPEntryDetail>() == nullptr) {
    // A LAN that is down, or a table that cannot be read. A table that
    // simply has no row for the LAN yet is an empty list.
    return Fail(inventory.error());
  }

  std::vector<dhcp::LANCtrlDhcpTagInfo> tags;
  std::map<std::string, devices::HostHintSnapshot> hints;
  std::set<std::string> wifi;
  std::map<std::string, TrafficStatSnapshot> rates;
  std::map<std::string, LANStaticAssigned> assignments;
  LanDeviceSpeedLimitMaps rules;
  // Each result is kept only on success, and a failed read leaves its default-empty container. The
  // order matters: tags feed the static-assignment reader, and the device list feeds the traffic
  // reader.
  if (auto v = r_.tags->ReadDhcpTags(ctx, *status)) tags = std::move(*v);
  if (auto v = r_.host_hints->ReadHostHints(ctx)) hints = std::move(*v);
  if (auto v = r_.wifi->ReadWifiAssoc(ctx)) wifi = std::move(*v);
  if (auto v = r_.traffic->ReadTrafficStats(ctx, sampler, devices)) rates = std::move(*v);
  if (auto v = r_.static_assignments->ReadStaticAssignments(ctx, tags)) assignments = std::move(*v);
  if (auto v = r_.speed_limits->ReadSpeedLimits(ctx)) rules = std::move(*v);

  for (LANDevice& d : devices) {
    // An empty hint name never blanks a name the device already has.
    if (auto it = hints.find(d.mac); it != hints.end() && !it->second.hostname.empty()) {
      d.hostname = it->second.hostname;
    }
    if (wifi.contains(d.mac)) d.intr = "wifi";
    // The static assignment comes after the hint so a stored name wins; the speed limit comes last
    // and sees the device's final address and MAC.
    MergeLanDeviceStaticAssignment(d, assignments);
    MergeLanDeviceTrafficStat(d, rates);
    MergeLanDeviceSpeedLimit(d, rules);
  }
  LANDeviceResponse reply;
  reply.result.emplace(LANDeviceResponseResult{.devices = std::move(devices), .dhcpTags = std::move(tags)});
  return reply;
}

std::shared_ptr<DhcpTagReader> NewDefaultDhcpTagReader(std::shared_ptr<dhcp::DhcpConfigStore> store) {
  return std::make_shared<DefaultDhcpTagReader>(std::move(store));
}
std::shared_ptr<WifiAssocReader> NewDefaultWifiAssocReader(devices::WifiSelector select_wifi) {
  return std::make_shared<DefaultWifiAssocReader>(std::move(select_wifi));
}
std::shared_ptr<TrafficStatReader> NewDefaultTrafficStatReader() {
  return std::make_shared<DefaultTrafficStatReader>();
}
std::shared_ptr<StaticAssignmentReader> NewDefaultStaticAssignmentReader(
    std::shared_ptr<dhcp::StaticAssignmentListReader> list) {
  return std::make_shared<DefaultStaticAssignmentReader>(std::move(list));
}
std::shared_ptr<LanDeviceSpeedLimitReader> NewDefaultLanDeviceSpeedLimitReader(
    std::shared_ptr<LanSpeedLimitRuleStore> store) {
  return std::make_shared<DefaultLanDeviceSpeedLimitReader>(std::move(store));
}

// The status reader is passed through unchanged; the inventory and host-hint readers take nothing
// from the parts.
LanDeviceListReaders DefaultLanDeviceListReaders(const LanDeviceListDefaults& parts) {
  return LanDeviceListReaders{
      .status = parts.status,
      .inventory = NewDefaultDeviceInventoryReader(),
      .tags = NewDefaultDhcpTagReader(parts.dhcp_store),
      .host_hints = NewDefaultHostHintReader(),
      .wifi = NewDefaultWifiAssocReader(parts.select_wifi),
      .traffic = NewDefaultTrafficStatReader(),
      .static_assignments = NewDefaultStaticAssignmentReader(parts.static_list),
      .speed_limits = NewDefaultLanDeviceSpeedLimitReader(parts.rules),
  };
}

std::shared_ptr<LanDeviceListFacade> NewLanDeviceListService(const LanDeviceListDefaults& parts) {
  return std::make_shared<LanDeviceListService>(DefaultLanDeviceListReaders(parts));
}

}  // namespace tl::lancontrol
