// The LAN control area's records: its replies are the shared device modules'
// records (the inventory list, classification and profile replies).
#pragma once

#include <memory>

#include "devices/device_inventory_records.h"
#include "devices/device_profile_records.h"
#include "dhcp/router_context_records.h"

namespace tl::lancontrol {

// The list as published by the inventory; it never changes afterwards.
using DeviceInventoryReply = std::shared_ptr<const devices::DeviceInventoryResponse>;
using devices::DeviceInventoryAddRequest;

using devices::DeviceClassificationApplyRequest;
using devices::DeviceClassificationResponse;
using devices::DeviceProfileApplyRequest;
using devices::DeviceProfileResponse;

using dhcp::RouterContextResponse;

}  // namespace tl::lancontrol
