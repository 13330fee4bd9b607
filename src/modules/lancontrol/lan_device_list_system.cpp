// The device list's readers that reach the router: the neighbour list, the
// MAC vendor table and the ubus host hints.
#include "devices/network_device_list.h"
#include "devices/vendor_table.h"
#include "exec/ubus.h"
#include "modules/lancontrol/lan_device_list.h"

namespace tl::lancontrol {
namespace {

class DefaultDeviceInventoryReader final : public DeviceInventoryReader {
 public:
  Result<std::vector<LANDevice>> ReadInventory(const Context& ctx) override {
    Result<devices::DeviceListResponse> list = devices::NetworkDeviceList(ctx);
    if (!list) return Fail(list.error());
    std::vector<LANDevice> out;
    for (const devices::DeviceInfo& row : list->devices) {
      std::optional<LANDevice> d = BuildDeviceInventoryItem(row.ipv4addr, row.mac);
      if (!d) continue;
      // Waits for the vendor table's load, which always ends.
      d->vendor = devices::LookupVendor(d->mac);
      out.push_back(std::move(*d));
    }
    return out;
  }
};

class DefaultHostHintReader final : public HostHintReader {
 public:
  Result<std::map<std::string, devices::HostHintSnapshot>> ReadHostHints(const Context& ctx) override {
    Result<std::string> out = exec::UbusOutput(ctx, "luci-rpc getHostHints");
    if (!out) return BuildBestEffortHostHints(Fail(out.error()));
    return BuildBestEffortHostHints(devices::DecodeHostHintReply(*out));
  }
};

}  // namespace

std::shared_ptr<DeviceInventoryReader> NewDefaultDeviceInventoryReader() {
  return std::make_shared<DefaultDeviceInventoryReader>();
}
std::shared_ptr<HostHintReader> NewDefaultHostHintReader() { return std::make_shared<DefaultHostHintReader>(); }

}  // namespace tl::lancontrol
