// The QCA radio family: boards whose radios "wifi0" (2.4 GHz) and "wifi1"
// (5 GHz) are driven by "qcawificfg80211", recognised by section "wifi0" of
// that type. Its UCI vocabulary differs from the MediaTek boards: encryption
// is a cipher suite plus a separate "sae" flag, the hardware mode is a fixed
// 802.11be value narrowed by "require_mode", widths carry the "HT" prefix and
// the transmit power is one of four steps. The listing always holds the same
// four networks; there is no association list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wifi/base_wifi.h"
#include "wifi/wifi_system.h"

namespace tl::wifi {

// The radio section and its "type" that recognise the board.
inline constexpr std::string_view kQcaTypeSection = "wifi0";
inline constexpr std::string_view kQcaDriveType = "qcawificfg80211";

// The listed percent of a stored "txpower" step (already within 1..100),
// and the step a requested percent (1..100) stores.
int64_t QcaPercentOfStep(int64_t step);
int64_t QcaStepOfPercent(int64_t percent);

class QcaFamily final : public BaseWifi {
 public:
  explicit QcaFamily(std::shared_ptr<WifiSystem> sys) : sys_(std::move(sys)) {}

  // Always fails: this driver offers no station list here.
  Result<std::set<std::string>> AssocMacList(const Context& ctx) override;
  Status EditOneIface(const Context& ctx, const WirelessIfaceInfo& r) override;
  Status EnableGuest(const Context& ctx, const WirelessEnableIfaceRequest& r) override;
  std::string GetDriveType() const override { return std::string(kQcaDriveType); }
  // The two main and the two guest networks, present or not; never fails.
  Result<WirelessListIfaceResponse> ListIfaces(const Context& ctx) override;
  const WifiInfoParam& ParamFor2G() const override;
  const WifiInfoParam& ParamFor5G() const override;
  const WifiInfoParam& ParamForGuest2G() const override;
  const WifiInfoParam& ParamForGuest5G() const override;
  std::string ReloadCommand() const override { return "wifi"; }
  Status SetPower(const Context& ctx, const WirelessSetDevicePowerRequest& r) override;
  Status WirelessEditIface(const Context& ctx, const WirelessIfaceInfo& r) override;
  // Never fails; a missing section lists its defaults, switched off.
  Result<WirelessIfaceInfo> WirelessInfo(const WifiInfoParam& param) override;

 private:
  std::shared_ptr<WifiSystem> sys_;
};

}  // namespace tl::wifi
