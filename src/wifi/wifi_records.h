// The records every radio family and the wireless area share: the UCI names
// of one radio network, one network as the listing reports it and the edit
// receives it, the listing's reply and the two small requests. Default
// network names live here too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"

namespace tl::wifi {

// The UCI names of one radio network of a family.
struct WifiInfoParam {
  std::string device;      // the radio's "wifi-device" section
  std::string iface_name;  // the network's "wifi-iface" section
  std::string band;        // "2g", "5g", or "" when the radio's band is neither
};

inline constexpr std::string_view kDefaultName2G = "Kelvaro-2G";
inline constexpr std::string_view kDefaultName5G = "Kelvaro-5G";
inline constexpr std::string_view kDefaultNameGuest2G = "Kelvaro-Guest";
inline constexpr std::string_view kDefaultNameGuest5G = "Kelvaro-5G-Guest";

// A guest network's section name begins with "guest" (case-sensitive).
bool IsGuestName(std::string_view section);

// One wireless network. Every key but the two select lists is left out when
// empty, zero or false; "network" comes last.
struct WirelessIfaceInfo {
  std::string band;
  int64_t channel = 0;  // 0: automatic
  std::string device;
  bool disabled = false;
  std::vector<std::string> encrypt_selects;  // always written
  std::string encryption;                    // a label of the family
  bool hidden = false;
  std::string htmode;
  std::string hwmode;
  std::vector<std::string> hwmode_selects;  // always written
  int64_t iface_index = 0;
  std::string iface_name;
  std::string ifname;
  bool is_guest = false;
  std::string key;
  std::string ssid;
  int64_t txpower = 0;
  std::string network;
};
void to_json(json::Value& v, const WirelessIfaceInfo& r);
Status FromJSON(const json::Value& v, WirelessIfaceInfo& r);

struct WirelessListIfaceResponseResult {
  std::vector<WirelessIfaceInfo> ifaces;  // always written, [] when empty
};
void to_json(json::Value& v, const WirelessListIfaceResponseResult& r);
// The envelope ("success" left out when 0), then "result".
using WirelessListIfaceResponse = json::ResultReply<WirelessListIfaceResponseResult>;

struct WirelessEnableIfaceRequest {
  bool enable = false;
  std::string iface_name;  // "ifaceName"
};
void to_json(json::Value& v, const WirelessEnableIfaceRequest& r);
Status FromJSON(const json::Value& v, WirelessEnableIfaceRequest& r);

struct WirelessSetDevicePowerRequest {
  std::string device;   // the "wifi-device" section
  int64_t txpower = 0;  // percent
};
void to_json(json::Value& v, const WirelessSetDevicePowerRequest& r);
Status FromJSON(const json::Value& v, WirelessSetDevicePowerRequest& r);

}  // namespace tl::wifi
