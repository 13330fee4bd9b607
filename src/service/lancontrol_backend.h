// The LAN control area's operations over the shared modules: thin facades
// that reach the inventory through its accessor on every call.
#pragma once

#include "modules/lancontrol/backend.h"
#include "service/shared_modules.h"

namespace tl::service {

class LanControlBackend final : public lancontrol::Backend {
 public:
  // modules outlives this backend (both belong to the ServiceBackend).
  explicit LanControlBackend(SharedModules& modules) : modules_(modules) {}

  Result<lancontrol::DeviceInventoryReply> GetDeviceInventoryV2(const Context& ctx) override;
  Result<lancontrol::DeviceInventoryReply> PostDeviceInventoryV2(
      const Context& ctx, const lancontrol::DeviceInventoryAddRequest& req) override;

 private:
  SharedModules& modules_;
};

}  // namespace tl::service
