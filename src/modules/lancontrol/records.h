// The LAN control area's records: its replies are the shared device modules'
// records (the inventory list, classification and profile replies).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devices/device_inventory_records.h"
#include "devices/device_profile_records.h"
#include "dhcp/dhcp_records.h"
#include "dhcp/router_context_records.h"
#include "json/envelope.h"

namespace tl::lancontrol {

// The list as published by the inventory; it never changes afterwards.
using DeviceInventoryReply = std::shared_ptr<const devices::DeviceInventoryResponse>;
using devices::DeviceInventoryAddRequest;

using devices::DeviceClassificationApplyRequest;
using devices::DeviceClassificationResponse;
using devices::DeviceProfileApplyRequest;
using devices::DeviceProfileResponse;

using dhcp::RouterContextResponse;

using dhcp::LANCtrlStaticAssignedResponse;
using dhcp::LANStaticAssigned;

// First-generation write requests; a missing key gives the zero value.
struct LANCtrlDhcpTagConfigRequest {
  std::string action;
  std::vector<std::string> dhcpOption;
  std::string tagName;
  std::string tagTitle;
};
struct LANCtrlDhcpGatewayConfigRequest {
  bool dhcpEnabled = false;
  std::string dhcpGateway;
};
Status FromJSON(const json::Value& v, LANCtrlDhcpTagConfigRequest& r);
Status FromJSON(const json::Value& v, LANCtrlDhcpGatewayConfigRequest& r);

// A successful first-generation write: {}.
using WriteReply = json::JSONResponse;

}  // namespace tl::lancontrol
