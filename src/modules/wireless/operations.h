// The wireless operations behind the five routes: switch a network on or
// off (creating the guest network's bridge, DHCP pool and firewall zone when
// missing), the quick setup of both main networks, transmit power, edit and
// list. Each re-reads "wireless", selects the board's radio family and calls
// it or runs its own batch.
//
// Every writing operation holds the "wireless" package lock from before that
// re-read until its last batch has ended; switching a guest network on holds
// "dhcp", "firewall", "network" and "wireless". Every batch stops at its
// first failing line and a failed batch drops the staged changes of the
// packages it writes; packages it committed before failing stay committed.
#pragma once

#include <memory>

#include "core/context.h"
#include "core/error.h"
#include "modules/wireless/records.h"
#include "wifi/registry.h"
#include "wifi/wifi_system.h"

namespace tl::wireless {

// The quick setup request's own checks, before any family is asked: both
// bands with a non-empty "ssid", "key", "ifaceName" and "network"
// ("Invalid params"), then each key 8 to 20 bytes ("Invalid 2g password",
// "Invalid 5g password"), then no control character (core/text.h's
// HasControlByte) in a name or network ("Invalid params") or a key (that
// band's password text).
Status ValidateQuickSetupRequest(const WirelessQuickSetupRequest& r);

// The power a family gets: outside 1..100 it becomes 100.
int64_t ClampTxpower(int64_t txpower);

class WirelessOperations {
 public:
  WirelessOperations(std::shared_ptr<wifi::WifiRegistry> registry, std::shared_ptr<wifi::WifiSystem> sys)
      : registry_(std::move(registry)), sys_(std::move(sys)) {}

  Status EnableIface(const Context& ctx, const WirelessEnableIfaceRequest& r);
  Status QuickSetup(const Context& ctx, const WirelessQuickSetupRequest& r);
  Status SetDevicePower(const Context& ctx, const WirelessSetDevicePowerRequest& r);
  Status EditIface(const Context& ctx, const WirelessIfaceInfo& r);
  Result<WirelessListIfaceResponse> ListIfaces(const Context& ctx);

 private:
  // Re-reads "wireless" (a failure is ignored) and selects the family; none
  // is the wireless scope error.
  Result<std::shared_ptr<wifi::BaseWifi>> Family();
  Status EnableOrdinary(const Context& ctx, const WirelessEnableIfaceRequest& r);
  Status EnableGuestNetwork(const Context& ctx, wifi::BaseWifi& family, const WirelessEnableIfaceRequest& r);
  // The bridge, DHCP pool and firewall zone a guest network needs, when any
  // is missing, as one batch.
  Status SetUpGuestNetworks(const Context& ctx);

  std::shared_ptr<wifi::WifiRegistry> registry_;
  std::shared_ptr<wifi::WifiSystem> sys_;
};

}  // namespace tl::wireless
