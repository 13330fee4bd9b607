#include "service/shared_modules.h"

#include "devices/device_inventory.h"
#include "net/http_client.h"
#include "traffic/device_traffic.h"
#include "traffic/lan_stats.h"

namespace tl::service {

SharedModules::SharedModules(InventoryFactory new_device_inventory)
    : new_device_inventory_(std::move(new_device_inventory)) {}

SharedModules::~SharedModules() = default;

std::shared_ptr<devices::DeviceInventoryModule> SharedModules::deviceInventory() {
  std::lock_guard lk(mu);
  if (!device_inventory_) device_inventory_ = new_device_inventory_();
  return device_inventory_;
}

}  // namespace tl::service
