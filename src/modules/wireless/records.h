// The wireless area's records: the shared network records of the radio
// families (wifi/wifi_records.h), the quick setup request, the area's reply
// code and its texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "json/json.h"
#include "wifi/wifi_records.h"

namespace tl::wireless {

using wifi::WirelessEnableIfaceRequest;
using wifi::WirelessIfaceInfo;
using wifi::WirelessListIfaceResponse;
using wifi::WirelessSetDevicePowerRequest;

struct WirelessQuickSetupRequest {
  std::optional<WirelessIfaceInfo> wifi2g;  // "wifi2g"
  std::optional<WirelessIfaceInfo> wifi5g;  // "wifi5g"
};
Status FromJSON(const json::Value& v, WirelessQuickSetupRequest& r);

// A board without a radio family known here.
inline constexpr int64_t kCodeWirelessNotCompatible = -10001;
inline constexpr std::string_view kScopeWireless = "wireless";
inline constexpr std::string_view kTextNotCompatible = "wireless not compatible";
inline constexpr std::string_view kTextDeviceNotFound = "device not found";
inline constexpr std::string_view kTextUnexpected = "unexpected error";
inline constexpr std::string_view kTextInvalidParams = "Invalid params";
inline constexpr std::string_view kTextInvalid2gPassword = "Invalid 2g password";
inline constexpr std::string_view kTextInvalid5gPassword = "Invalid 5g password";

}  // namespace tl::wireless
