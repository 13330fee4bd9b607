// The two MediaTek radio families: one implementation over a table of what
// the boards differ in (UCI names, label tables, the power option, the
// listing's filter, the guest network's encryption, the association source).
// The first is recognised by section "mt798111" of type "mtk", the second
// by section "radio0" of type "mt7981".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wifi/base_wifi.h"
#include "wifi/registry.h"
#include "wifi/wifi_system.h"

namespace tl::wifi {

struct MtkTable {
  std::string drive_type;
  // The option that recognises the board: section, "type", exact value.
  std::string type_section;
  std::string type_value;
  WifiInfoParam param_2g, param_5g, param_guest_2g, param_guest_5g;
  int iface_index_2g = 0;
  int iface_index_5g = 1;
  std::vector<std::string> encrypt_selects;  // labels shown to the user
  std::vector<std::string> encrypt_vals;     // UCI values, entry i for label i
  std::vector<std::string> hwmode_2g_selects;
  std::vector<std::string> hwmode_5g_selects;
  std::string power_option;      // the radio's transmit power option
  bool skip_wisp = false;        // the listing leaves out sections named "...wisp..."
  std::string guest_encryption;  // of a new guest network
  // true: one association call per enabled network, failures skipped;
  // false: one call for "ra0", whose failure fails the list.
  bool assoc_per_network = false;
};

const MtkTable& GLinetMT3000Table();
const MtkTable& RO30000Table();

class MtkFamily final : public BaseWifi {
 public:
  MtkFamily(const MtkTable& table, std::shared_ptr<WifiSystem> sys) : t_(table), sys_(std::move(sys)) {}

  Result<std::set<std::string>> AssocMacList(const Context& ctx) override;
  Status EditOneIface(const Context& ctx, const WirelessIfaceInfo& r) override;
  Status EnableGuest(const Context& ctx, const WirelessEnableIfaceRequest& r) override;
  std::string GetDriveType() const override { return t_.drive_type; }
  Result<WirelessListIfaceResponse> ListIfaces(const Context& ctx) override;
  const WifiInfoParam& ParamFor2G() const override { return t_.param_2g; }
  const WifiInfoParam& ParamFor5G() const override { return t_.param_5g; }
  const WifiInfoParam& ParamForGuest2G() const override { return t_.param_guest_2g; }
  const WifiInfoParam& ParamForGuest5G() const override { return t_.param_guest_5g; }
  std::string ReloadCommand() const override { return "wifi reload"; }
  Status SetPower(const Context& ctx, const WirelessSetDevicePowerRequest& r) override;
  Status WirelessEditIface(const Context& ctx, const WirelessIfaceInfo& r) override;
  Result<WirelessIfaceInfo> WirelessInfo(const WifiInfoParam& param) override;

 private:
  // The UCI value of a label, "none" for one that is not the family's.
  std::string EncryptionValue(const std::string& label) const;

  const MtkTable& t_;
  std::shared_ptr<WifiSystem> sys_;
};

}  // namespace tl::wifi
