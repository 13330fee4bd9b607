// The radio family interface: one implementation per kind of board, knowing
// its UCI section names, its encryption and hardware-mode labels and its
// shell commands. The wireless operations, the setup guide and the LAN
// device readers reach the board's family through the registry
// (wifi/registry.h).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "wifi/wifi_records.h"

namespace tl::wifi {

class BaseWifi {
 public:
  virtual ~BaseWifi() = default;
  // MACs of the stations associated with the board's access points, upper case.
  virtual Result<std::set<std::string>> AssocMacList(const Context& ctx) = 0;
  // Rewrites one network whole (name, encryption, key, channel, width,
  // hidden flag, UCI network) and reloads; checks width and hardware mode.
  virtual Status EditOneIface(const Context& ctx, const WirelessIfaceInfo& r) = 0;
  // Creates the named guest network from scratch, switched on.
  virtual Status EnableGuest(const Context& ctx, const WirelessEnableIfaceRequest& r) = 0;
  virtual std::string GetDriveType() const = 0;
  // Every network of the board, in the family's order.
  virtual Result<WirelessListIfaceResponse> ListIfaces(const Context& ctx) = 0;
  // The family's own records, constant for its life.
  virtual const WifiInfoParam& ParamFor2G() const = 0;
  virtual const WifiInfoParam& ParamFor5G() const = 0;
  virtual const WifiInfoParam& ParamForGuest2G() const = 0;
  virtual const WifiInfoParam& ParamForGuest5G() const = 0;
  // What makes the radios take up a committed change.
  virtual std::string ReloadCommand() const = 0;
  // One radio's transmit power; the request is already within 1..100.
  virtual Status SetPower(const Context& ctx, const WirelessSetDevicePowerRequest& r) = 0;
  // The edit entry point: the encryption label first, guest networks
  // itself, otherwise EditOneIface.
  virtual Status WirelessEditIface(const Context& ctx, const WirelessIfaceInfo& r) = 0;
  // One network from UCI, with defaults for what UCI lacks.
  virtual Result<WirelessIfaceInfo> WirelessInfo(const WifiInfoParam& param) = 0;
};

// A selector of one family: given the cached family (or none) it returns
// that family when the board still matches, a new one when none was given
// and the board matches, none otherwise.
using WifiSelectFunc = std::function<std::shared_ptr<BaseWifi>(std::shared_ptr<BaseWifi>)>;

}  // namespace tl::wifi
