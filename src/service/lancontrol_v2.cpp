// The second-generation LAN control operations of the back end: thin facades
// over the modules, reached through the accessors.
#include "service/service_backend.h"

namespace tl::service {

Result<lancontrol::DeviceInventoryReply> ServiceBackend::GetDeviceInventoryV2(const Context& ctx) {
  auto inventory = deviceInventory();
  return inventory->Snapshot(ctx);
}

Result<lancontrol::DeviceInventoryReply> ServiceBackend::PostDeviceInventoryV2(const Context& ctx,
                                                                             httpapi::Request& r) {
  // Decode first: a bad body builds, reads and writes nothing.
  auto req = lancontrol::DecodeDeviceInventoryAddRequest(r);
  if (!req) return Fail(req.error());
  auto inventory = deviceInventory();
  return inventory->AddManual(ctx, &*req);
}

}  // namespace tl::service
