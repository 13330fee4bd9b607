// The hook commands' request bodies, posted over the unix socket to the
// namespace-probe routes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/json.h"

namespace tl::models {

inline constexpr std::string_view kDhnsChangePath = "/api/dhns/dhnsChange/";
inline constexpr std::string_view kDhcpValidPath = "/api/dhns/dhcpValid/";

// "action", then "params": null when no list is given, never left out.
struct DHNSChangeRequest {
  std::string action;
  std::optional<std::vector<std::string>> params;
};
void to_json(json::Value& v, const DHNSChangeRequest& r);
Status FromJSON(const json::Value& v, DHNSChangeRequest& r);

// The DHCP client's view of an offer; every key always written.
struct DHNSDhcpValidRequest {
  std::string ip;
  std::string gateway;
  std::string subnet;
  std::string dns;
};
void to_json(json::Value& v, const DHNSDhcpValidRequest& r);
Status FromJSON(const json::Value& v, DHNSDhcpValidRequest& r);

}  // namespace tl::models
