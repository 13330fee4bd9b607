#include "service/lancontrol_backend.h"

#include "devices/device_inventory.h"
#include "devices/device_profile_ops.h"
#include "dhcp/router_context.h"

namespace tl::service {

Result<lancontrol::DeviceInventoryReply> LanControlBackend::GetDeviceInventoryV2(const Context& ctx) {
  return modules_.deviceInventory()->Snapshot(ctx);
}

Result<lancontrol::DeviceInventoryReply> LanControlBackend::PostDeviceInventoryV2(
    const Context& ctx, const lancontrol::DeviceInventoryAddRequest& req) {
  return modules_.deviceInventory()->AddManual(ctx, &req);
}

Result<lancontrol::DeviceClassificationResponse> LanControlBackend::GetDeviceClassificationV2(
    const Context& ctx, std::string_view device_id) {
  return modules_.deviceClassificationModule()->Get(ctx, device_id);
}

Result<lancontrol::DeviceClassificationResponse> LanControlBackend::PostDeviceClassificationV2(
    const Context& ctx, const lancontrol::DeviceClassificationApplyRequest& req) {
  return modules_.deviceClassificationModule()->Apply(ctx, req);
}

Result<lancontrol::DeviceProfileResponse> LanControlBackend::GetDeviceProfileV2(const Context& ctx,
                                                                               std::string_view device_id) {
  return modules_.deviceProfileModule()->Get(ctx, device_id);
}

Result<lancontrol::DeviceProfileResponse> LanControlBackend::PostDeviceProfileV2(
    const Context& ctx, const lancontrol::DeviceProfileApplyRequest& req) {
  return modules_.deviceProfileModule()->Apply(ctx, req);
}

// Built with the back end and stateless: read without the mutex.
Result<lancontrol::RouterContextResponse> LanControlBackend::GetRouterContextV2(const Context& ctx,
                                                                               std::string_view lan) {
  return modules_.routerContext()->Get(ctx, lan);
}

}  // namespace tl::service
