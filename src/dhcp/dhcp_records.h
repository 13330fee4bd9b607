// The reply element of DHCP tag lists, shared by the first-generation tag
// list, the static device list, the global configuration and the device list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace tl::dhcp {

// Keys in this order: "autoCreated" (left out when false), "dhcpOption"
// (always written, null when absent), "gateway", "lanName", "tagName",
// "tagTitle" (each left out when empty).
struct LANCtrlDhcpTagInfo {
  bool autoCreated = false;
  std::optional<std::vector<std::string>> dhcpOption;
  std::string gateway;
  std::string lanName;
  std::string tagName;
  std::string tagTitle;
};
void to_json(json::Value& v, const LANCtrlDhcpTagInfo& r);

}  // namespace tl::dhcp
