// The guide's DDNS and remote-access pages: requests, results and replies.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"

namespace tl::guideddns {

// The area's answer to a request it cannot take: a body that does not decode,
// or a text bound for `uci set` that holds a control character.
inline constexpr std::string_view kBadRequest = "请求解析失败";

struct GuideDdnsRequest {
  std::string domain;
  std::string ip_version;  // "ipv4" or "ipv6"
  std::string password;
  std::string service_name;  // provider key
  std::string user_name;
};
Status FromJSON(const json::Value& v, GuideDdnsRequest& r);

// Remote access first; every key left out when empty.
struct GuideDdnsResponseResult {
  std::string remvix_domain;
  std::string ipv4_domain;
  std::string ipv6_domain;
};
void to_json(json::Value& v, const GuideDdnsResponseResult& r);
using GuideDdnsResponse = json::FlatReply<GuideDdnsResponseResult>;

struct GuideRemvixRequest {
  std::string token;
};
Status FromJSON(const json::Value& v, GuideRemvixRequest& r);

struct GuideRemvixAddressRequest {
  std::string address;
};
Status FromJSON(const json::Value& v, GuideRemvixAddressRequest& r);

struct GuideRemvixConfigResponseResult {
  std::string device_id;
  std::string net_addr;
};
void to_json(json::Value& v, const GuideRemvixConfigResponseResult& r);
using GuideRemvixConfigResponse = json::FlatReply<GuideRemvixConfigResponseResult>;

}  // namespace tl::guideddns
