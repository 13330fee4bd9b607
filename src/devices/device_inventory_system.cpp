// The inventory as the router builds it (kept apart so that the module's logic
// links without the runners and the process-wide vendor table).
#include "devices/device_inventory.h"
#include "devices/vendor_table.h"

namespace tl::devices {

std::shared_ptr<DeviceInventoryModule> NewDeviceInventoryModule(WifiSelector select_wifi) {
  DeviceInventoryOptions o;
  o.source = std::make_shared<SystemDeviceInventorySource>(SystemDeviceInventorySourcePorts(std::move(select_wifi)));
  o.classifier = std::make_shared<DeviceClassifier>();
  o.profiles = NewDeviceProfileStore();
  o.vendor = LookupVendor;
  o.boot_id = ReadDeviceInventoryBootID();
  o.refresh_ahead = kDeviceInventoryRefreshAhead;
  return std::make_shared<DeviceInventoryModule>(std::move(o));
}

}  // namespace tl::devices
