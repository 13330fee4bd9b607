// The LAN control area's Backend: the operations its routes call, over
// decoded records. service/lancontrol_backend.h implements it; the routes
// decode the request and pass the record on.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "modules/lancontrol/records.h"

namespace tl::lancontrol {

class Backend {
 public:
  virtual ~Backend() = default;
  // GET "v2/devices/": the device inventory.
  virtual Result<DeviceInventoryReply> GetDeviceInventoryV2(const Context& ctx) = 0;
  // POST "v2/devices/": adds a device by MAC.
  virtual Result<DeviceInventoryReply> PostDeviceInventoryV2(const Context& ctx,
                                                             const DeviceInventoryAddRequest& req) = 0;
};

}  // namespace tl::lancontrol
