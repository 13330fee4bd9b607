// The reply element of DHCP tag lists, shared by the first-generation tag
// list, the static device list, the global configuration and the device list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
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

// One static assignment: the first-generation write request and the element
// of the static device list. Keys in this order, each left out when empty or
// false.
struct LANStaticAssigned {
  std::string action;
  std::string assignedIP;
  std::string assignedMac;
  bool bindIP = false;
  std::string dhcpGateway;
  std::string hostname;
  std::string tagName;
  std::string tagTitle;
};
void to_json(json::Value& v, const LANStaticAssigned& r);
Status FromJSON(const json::Value& v, LANStaticAssigned& r);

// The static device list: the envelope, then "result" (always written).
using LANCtrlStaticAssignedResponse = json::AlwaysResultReply<std::vector<LANStaticAssigned>>;

}  // namespace tl::dhcp
