// Records of the first-run guide that the command line also uses: the LAN
// settings read by `showLanIP` and the transparent-gateway settings of the
// two transparent-gateway commands.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"

namespace tl::models {

// "dhcpEnd", "dhcpStart", "enableDhcp", "lanIp", "netMask".
struct GuideLanSettingResponseResult {
  std::string dhcp_end;
  std::string dhcp_start;
  bool enable_dhcp = false;
  std::string lan_ip;
  std::string net_mask;
};
void to_json(json::Value& v, const GuideLanSettingResponseResult& r);

// The flat reply: "error", "result", "scope", "success", each left out when
// empty.
using GuideLanSettingResponse = json::FlatReply<GuideLanSettingResponseResult>;

// Both the request of the transparent-gateway set-up and the settings read
// back; every key left out when empty.
struct GuideGatewayRouterRequest {
  bool dhcp6c = false;
  bool enable_dhcp = false;
  bool enable_nat = false;
  std::string gateway;
  std::string static_dns_ip;
  std::string static_lan_ip;
  std::string subnet_mask;

  bool operator==(const GuideGatewayRouterRequest&) const = default;
};
void to_json(json::Value& v, const GuideGatewayRouterRequest& r);
Status FromJSON(const json::Value& v, GuideGatewayRouterRequest& r);

}  // namespace tl::models
