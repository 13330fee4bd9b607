// The LAN control area's records: its replies are the shared device
// inventory's records, handed out as the immutable list the inventory keeps.
#pragma once

#include <memory>

#include "devices/device_inventory_records.h"

namespace tl::lancontrol {

// The list as published by the inventory; it never changes afterwards.
using DeviceInventoryReply = std::shared_ptr<const devices::DeviceInventoryResponse>;
using devices::DeviceInventoryAddRequest;

}  // namespace tl::lancontrol
