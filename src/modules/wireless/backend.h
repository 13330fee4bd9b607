// The wireless area's Backend: the operations its routes call, over decoded
// records, in slot order. service/wireless_backend.h implements it.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "modules/wireless/records.h"

namespace tl::wireless {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Status WirelessEditIface(const Context& ctx, const WirelessIfaceInfo& r) = 0;
  virtual Status WirelessEnableIface(const Context& ctx, const WirelessEnableIfaceRequest& r) = 0;
  virtual Result<WirelessListIfaceResponse> WirelessListIfaces(const Context& ctx) = 0;
  virtual Status WirelessQuickSetupIface(const Context& ctx, const WirelessQuickSetupRequest& r) = 0;
  virtual Status WirelessSetDevicePower(const Context& ctx, const WirelessSetDevicePowerRequest& r) = 0;
};

}  // namespace tl::wireless
