#include "service/lancontrol_backend.h"

#include "devices/device_inventory.h"
#include "devices/device_profile_ops.h"
#include "dhcp/router_context.h"
#include "modules/lancontrol/lan_dhcp_service.h"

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

Result<lancontrol::WriteReply> LanControlBackend::PostLanDhcpTagsConfig(
    const Context& ctx, const lancontrol::LANCtrlDhcpTagConfigRequest& req) {
  lancontrol::LanDhcpService svc(dhcp_.store, dhcp_.status);
  if (Status s = svc.SetDhcpTags(ctx, req.action, req.tagName, req.tagTitle, req.dhcpOption); !s) return Fail(s.error());
  return lancontrol::WriteReply{};
}

Result<lancontrol::WriteReply> LanControlBackend::PostLanDhcpGatewayConfig(
    const Context& ctx, const lancontrol::LANCtrlDhcpGatewayConfigRequest& req) {
  lancontrol::LanDhcpService svc(dhcp_.store, dhcp_.status);
  if (Status s = svc.SetDhcpGateway(ctx, req.dhcpEnabled, req.dhcpGateway); !s) return Fail(s.error());
  return lancontrol::WriteReply{};
}

Result<lancontrol::WriteReply> LanControlBackend::PostLanStaticDeviceConfig(const Context& ctx,
                                                                           const lancontrol::LANStaticAssigned& req) {
  dhcp::LanStaticAssignmentWriteService svc(dhcp_.static_store, dhcp_.static_tags);
  // The page never asks for an automatic tag to be made here.
  Status s = svc.ApplyStaticAssignment(ctx, {.Action = req.action,
                                              .AssignedMAC = req.assignedMac,
                                              .AssignedIP = req.assignedIP,
                                              .BindIP = req.bindIP,
                                              .Hostname = req.hostname,
                                              .TagName = req.tagName,
                                              .TagTitle = req.tagTitle,
                                              .MaterializeAutoTag = false});
  if (!s) return Fail(s.error());
  return lancontrol::WriteReply{};
}

Result<lancontrol::LANCtrlStaticAssignedResponse> LanControlBackend::GetLanListStaticDevices(const Context& ctx) {
  return dhcp::LanStaticDeviceListService(dhcp_.status, dhcp_.store).GetListStaticDevices(ctx);
}

}  // namespace tl::service
