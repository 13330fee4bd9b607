// The wireless area's operations over the process's radio family registry,
// and the inventory's view of the board's family (its association list).
#pragma once

#include <memory>

#include "devices/device_sources.h"
#include "modules/wireless/backend.h"
#include "modules/wireless/operations.h"

namespace tl::service {

class WirelessBackend final : public wireless::Backend {
 public:
  WirelessBackend(std::shared_ptr<wifi::WifiRegistry> registry, std::shared_ptr<wifi::WifiSystem> sys)
      : ops_(std::move(registry), std::move(sys)) {}

  Status WirelessEditIface(const Context& ctx, const wireless::WirelessIfaceInfo& r) override;
  Status WirelessEnableIface(const Context& ctx, const wireless::WirelessEnableIfaceRequest& r) override;
  Result<wireless::WirelessListIfaceResponse> WirelessListIfaces(const Context& ctx) override;
  Status WirelessQuickSetupIface(const Context& ctx, const wireless::WirelessQuickSetupRequest& r) override;
  Status WirelessSetDevicePower(const Context& ctx, const wireless::WirelessSetDevicePowerRequest& r) override;

 private:
  wireless::WirelessOperations ops_;
};

// The LAN device readers' selector: the registry's family (selected without
// re-reading "wireless"), seen only through its association list.
devices::WifiSelector WifiAssocSelector(std::shared_ptr<wifi::WifiRegistry> registry);

}  // namespace tl::service
