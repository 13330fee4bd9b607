#include "service/lancontrol_backend.h"

#include "devices/device_inventory.h"

namespace tl::service {

Result<lancontrol::DeviceInventoryReply> LanControlBackend::GetDeviceInventoryV2(const Context& ctx) {
  return modules_.deviceInventory()->Snapshot(ctx);
}

Result<lancontrol::DeviceInventoryReply> LanControlBackend::PostDeviceInventoryV2(
    const Context& ctx, const lancontrol::DeviceInventoryAddRequest& req) {
  return modules_.deviceInventory()->AddManual(ctx, &req);
}

}  // namespace tl::service
