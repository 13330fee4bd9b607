// The first generation's LAN device list ("listDevices/"): the LAN's
// neighbours, each with its host name, attachment, current rates, static
// assignment and speed limit or block, and the LAN's DHCP tags.
//
//   auto svc = NewLanDeviceListService(LanDeviceListDefaults{...});
//   Result<LANDeviceResponse> list = svc->GetListDevices(ctx, sampler);
//
// Only the LAN status and the neighbour list can fail the call; every other
// reader is best effort and leaves its part out when it cannot be read. A
// LAN with no neighbour at all answers without "devices".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "devices/device_sources.h"
#include "dhcp/lan_state.h"
#include "dhcp/static_assignment.h"
#include "modules/lancontrol/lan_speeds.h"
#include "modules/lancontrol/records.h"
#include "modules/lancontrol/speed_limit_service.h"

namespace tl::lancontrol {

// ---- the readers (one method each) ----

// The LAN's neighbours as devices (see BuildDeviceInventoryItem); the
// neighbour list's error unchanged.
class DeviceInventoryReader {
 public:
  virtual ~DeviceInventoryReader() = default;
  virtual Result<std::vector<LANDevice>> ReadInventory(const Context& ctx) = 0;
};

class DhcpTagReader {
 public:
  virtual ~DhcpTagReader() = default;
  virtual Result<std::vector<dhcp::LANCtrlDhcpTagInfo>> ReadDhcpTags(const Context& ctx,
                                                                     const dhcp::LanStatusSnapshot& status) = 0;
};

// By MAC, trimmed and upper-cased; only the host name is filled.
class HostHintReader {
 public:
  virtual ~HostHintReader() = default;
  virtual Result<std::map<std::string, devices::HostHintSnapshot>> ReadHostHints(const Context& ctx) = 0;
};

// MACs associated with the router's radio.
class WifiAssocReader {
 public:
  virtual ~WifiAssocReader() = default;
  virtual Result<std::set<std::string>> ReadWifiAssoc(const Context& ctx) = 0;
};

struct TrafficStatSnapshot {
  int64_t UploadSpeed = 0;    // bytes per second
  int64_t DownloadSpeed = 0;
};
// By IP. An empty sampler: no rates.
class TrafficStatReader {
 public:
  virtual ~TrafficStatReader() = default;
  virtual Result<std::map<std::string, TrafficStatSnapshot>> ReadTrafficStats(
      const Context& ctx, const LanSpeedSampler& sampler, const std::vector<LANDevice>& devices) = 0;
};

// By assigned MAC exactly as the list reader gives it.
class StaticAssignmentReader {
 public:
  virtual ~StaticAssignmentReader() = default;
  virtual Result<std::map<std::string, LANStaticAssigned>> ReadStaticAssignments(
      const Context& ctx, const std::vector<dhcp::LANCtrlDhcpTagInfo>& tags) = 0;
};

// Blocks by their "mac", limits by their "ip", as stored.
struct LanDeviceSpeedLimitMaps {
  std::map<std::string, LANCtrlSpeedLimitItem> blocks;
  std::map<std::string, LANCtrlSpeedLimitItem> limits;
};
class LanDeviceSpeedLimitReader {
 public:
  virtual ~LanDeviceSpeedLimitReader() = default;
  virtual Result<LanDeviceSpeedLimitMaps> ReadSpeedLimits(const Context& ctx) = 0;
};

// ---- the service ----

struct LanDeviceListReaders {
  std::shared_ptr<dhcp::LanStatusReader> status;
  std::shared_ptr<DeviceInventoryReader> inventory;
  std::shared_ptr<DhcpTagReader> tags;
  std::shared_ptr<HostHintReader> host_hints;
  std::shared_ptr<WifiAssocReader> wifi;
  std::shared_ptr<TrafficStatReader> traffic;
  std::shared_ptr<StaticAssignmentReader> static_assignments;
  std::shared_ptr<LanDeviceSpeedLimitReader> speed_limits;
};

// What the LAN control operation sees of the list.
class LanDeviceListFacade {
 public:
  virtual ~LanDeviceListFacade() = default;
  // sampler: the back end's LAN traffic sampler (empty: none).
  virtual Result<LANDeviceResponse> GetListDevices(const Context& ctx, const LanSpeedSampler& sampler) = 0;
};

class LanDeviceListService final : public LanDeviceListFacade {
 public:
  explicit LanDeviceListService(LanDeviceListReaders readers) : r_(std::move(readers)) {}
  // LAN status, neighbours (an empty ARP table for the LAN is no neighbour),
  // then tags, hints, wireless, rates, static assignments (for the tags just
  // read) and speed rules, each used only when it was read; then per device,
  // in order: hint, wireless, static assignment, rates, speed limit.
  Result<LANDeviceResponse> GetListDevices(const Context& ctx, const LanSpeedSampler& sampler) override;

 private:
  const LanDeviceListReaders r_;
};

// ---- the default readers ----

// The system parts the defaults read through.
struct LanDeviceListDefaults {
  std::shared_ptr<dhcp::LanStatusReader> status;
  std::shared_ptr<dhcp::DhcpConfigStore> dhcp_store;
  devices::WifiSelector select_wifi;  // empty: no radio family
  std::shared_ptr<dhcp::StaticAssignmentListReader> static_list;
  std::shared_ptr<LanSpeedLimitRuleStore> rules;
};
// devices::NetworkDeviceList, the ubus host hints, the given parts.
LanDeviceListReaders DefaultLanDeviceListReaders(const LanDeviceListDefaults& parts);
std::shared_ptr<LanDeviceListFacade> NewLanDeviceListService(const LanDeviceListDefaults& parts);

// Readers over the given parts; the neighbour and hint reads are the
// router's own (lan_device_list_system.cpp).
std::shared_ptr<DeviceInventoryReader> NewDefaultDeviceInventoryReader();
std::shared_ptr<HostHintReader> NewDefaultHostHintReader();
std::shared_ptr<DhcpTagReader> NewDefaultDhcpTagReader(std::shared_ptr<dhcp::DhcpConfigStore> store);
std::shared_ptr<WifiAssocReader> NewDefaultWifiAssocReader(devices::WifiSelector select_wifi);
std::shared_ptr<TrafficStatReader> NewDefaultTrafficStatReader();
std::shared_ptr<StaticAssignmentReader> NewDefaultStaticAssignmentReader(
    std::shared_ptr<dhcp::StaticAssignmentListReader> list);
std::shared_ptr<LanDeviceSpeedLimitReader> NewDefaultLanDeviceSpeedLimitReader(
    std::shared_ptr<LanSpeedLimitRuleStore> store);

// ---- the pure steps (the readers' and the merge's) ----

// One neighbour row: address trimmed, MAC trimmed and upper-cased; none when
// either is empty. "lan", its own assignment and an open speed limit; the
// reader adds the vendor.
std::optional<LANDevice> BuildDeviceInventoryItem(std::string_view ip, std::string_view mac);
// A failed call gives no hints.
std::map<std::string, devices::HostHintSnapshot> BuildBestEffortHostHints(const Result<devices::UbusHostHintMap>& reply);

void MergeLanDeviceStaticAssignment(LANDevice& d, const std::map<std::string, LANStaticAssigned>& assignments);
void MergeLanDeviceTrafficStat(LANDevice& d, const std::map<std::string, TrafficStatSnapshot>& rates);
void MergeLanDeviceSpeedLimit(LANDevice& d, const LanDeviceSpeedLimitMaps& rules);

}  // namespace tl::lancontrol
