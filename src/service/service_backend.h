// ServiceBackend: the one object behind the HTTP routes. It implements each
// area's Backend interface and owns the long-lived modules; areas plug their
// modules in here as they are built.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/replaceable.h"
#include "devices/device_inventory.h"
#include "modules/lancontrol/backend.h"

namespace tl::service {

class ServiceBackend : public lancontrol::Backend {
 public:
  ServiceBackend() = default;
  ServiceBackend(const ServiceBackend&) = delete;
  ServiceBackend& operator=(const ServiceBackend&) = delete;

  const std::string& platform() const { return platform_; }

  // ---- LAN control, second generation ----
  Result<lancontrol::DeviceInventoryReply> GetDeviceInventoryV2(const Context& ctx) override;
  Result<lancontrol::DeviceInventoryReply> PostDeviceInventoryV2(const Context& ctx, httpapi::Request& r) override;

  // ---- module accessors: build the module under mu_ when it is missing ----
  std::shared_ptr<devices::DeviceInventoryModule> deviceInventory();

 private:
  friend std::shared_ptr<ServiceBackend> NewServiceBackend();

  std::mutex mu_;  // guards the on-demand construction of modules
  std::string platform_ = "amd64";
  std::shared_ptr<devices::DeviceInventoryModule> device_inventory_;
};

// How the back end builds its modules; tests put scripted ones in place.
extern Replaceable<std::shared_ptr<devices::DeviceInventoryModule>()> newDeviceInventoryModule;

// Builds the back end and starts its background tasks. It lives as long as
// the process.
std::shared_ptr<ServiceBackend> NewServiceBackend();

}  // namespace tl::service
