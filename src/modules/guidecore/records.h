// The setup guide's network pages: WAN by PPPoE or DHCP/static address, DNS
// of the outbound interface, LAN address and pool, transparent gateway. The
// LAN reply and the transparent-gateway record are shared with the command
// line (models/guide.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/guide.h"

namespace tl::guidecore {

// The client-mode and PPPoE reads' answer when network.wan has no proto.
inline constexpr int64_t kCodeWanMissing = -1011;

// ---- requests ----
struct GuideDNSConfigRequest {
  std::string dns_proto;       // "dnsProto": "manual" or "auto"
  std::string interface_name;  // "interfaceName": accepted, never used
  std::vector<std::string> manual_dns_ip;
};
Status FromJSON(const json::Value& v, GuideDNSConfigRequest& r);

struct GuideClientModeRequest {
  std::string dns_proto;
  bool enable_lan_dhcp = false;
  std::string gateway;
  std::vector<std::string> manual_dns_ip;
  std::string static_ip;
  std::string subnet_mask;
  std::string wan_proto;  // "static" or "dhcp"
};
Status FromJSON(const json::Value& v, GuideClientModeRequest& r);

struct GuidePppoeRequest {
  std::string account;
  bool enable_lan_dhcp = false;
  std::string password;
};
Status FromJSON(const json::Value& v, GuidePppoeRequest& r);

struct GuideLanSettingRequest {
  std::string dhcp_end;
  std::string dhcp_start;
  bool enable_dhcp = false;
  std::string lan_ip;
  std::string net_mask;
};
Status FromJSON(const json::Value& v, GuideLanSettingRequest& r);

// ---- results ("manualDnsIp" always written: null when absent or empty) ----
struct GuideDNSConfigResponseResult {
  std::string dns_proto;
  std::string interface_name;
  std::optional<std::vector<std::string>> manual_dns_ip;
};
void to_json(json::Value& v, const GuideDNSConfigResponseResult& r);

struct GuideClientModeResponseResult {
  std::string dns_proto;
  std::string gateway;
  std::optional<std::vector<std::string>> manual_dns_ip;
  std::string static_ip;
  std::string subnet_mask;
  std::string wan_proto;
};
void to_json(json::Value& v, const GuideClientModeResponseResult& r);

// The stored PPPoE password is never part of it.
struct GuidePppoeStatusResponseResult {
  std::string account;
};
void to_json(json::Value& v, const GuidePppoeStatusResponseResult& r);

using models::GuideGatewayRouterRequest;
using models::GuideLanSettingResponse;
using models::GuideLanSettingResponseResult;

// ---- replies: "error", "result", "scope", "success", each left out when empty ----
using GuideDNSConfigResponse = json::FlatReply<GuideDNSConfigResponseResult>;
using GuideClientModeResponse = json::FlatReply<GuideClientModeResponseResult>;
using GuidePppoeStatusResponse = json::FlatReply<GuidePppoeStatusResponseResult>;

// A read that answers with a code of its own instead of failing: the result,
// or none with the code and its text (-1011 "WAN not exists").
template <class R>
struct CodedResult {
  std::optional<R> result;
  int64_t code = 0;
  std::string error;
};

}  // namespace tl::guidecore
