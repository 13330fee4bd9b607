// The LAN control area's Backend: the operations its routes call. The service
// back end implements it; the routes only pass the request on.
#pragma once

#include <memory>

#include "core/context.h"
#include "core/error.h"
#include "devices/device_inventory.h"
#include "httpapi/http.h"

namespace tl::lancontrol {

using DeviceInventoryReply = std::shared_ptr<const devices::DeviceInventoryResponse>;

class Backend {
 public:
  virtual ~Backend() = default;
  // GET "v2/devices/": the device inventory.
  virtual Result<DeviceInventoryReply> GetDeviceInventoryV2(const Context& ctx) = 0;
  // POST "v2/devices/": adds a device by MAC (body DeviceInventoryAddRequest).
  virtual Result<DeviceInventoryReply> PostDeviceInventoryV2(const Context& ctx, httpapi::Request& r) = 0;
};

// The body of POST "v2/devices/": one JSON value (what follows it is never
// read); anything undecodable is "invalid manual device request".
Result<devices::DeviceInventoryAddRequest> DecodeDeviceInventoryAddRequest(const httpapi::Request& r);

}  // namespace tl::lancontrol
