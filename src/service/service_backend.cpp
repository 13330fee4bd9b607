#include "service/service_backend.h"

#include <mutex>

#include "devices/vendor_table.h"

namespace tl::service {

Replaceable<std::shared_ptr<devices::DeviceInventoryModule>()> newDeviceInventoryModule(
    [] { return devices::NewDeviceInventoryModule(); });

namespace {

// Every vendor lookup waits for the table load, so it must have begun before
// the first inventory refresh. Starting it twice is harmless: only the first
// load runs.
void EnsureVendorTableLoad() {
  static std::once_flag once;
  std::call_once(once, [] { devices::StartVendorTableLoad(); });
}

}  // namespace

std::shared_ptr<ServiceBackend> NewServiceBackend() {
  EnsureVendorTableLoad();
  auto b = std::make_shared<ServiceBackend>();
  // Construction order: the device inventory first; every device-facing
  // module built after it shares this one.
  b->device_inventory_ = newDeviceInventoryModule();
  return b;
}

std::shared_ptr<devices::DeviceInventoryModule> ServiceBackend::deviceInventory() {
  std::lock_guard lk(mu_);
  if (!device_inventory_) device_inventory_ = newDeviceInventoryModule();
  return device_inventory_;
}

}  // namespace tl::service
