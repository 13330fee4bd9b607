// A device inventory under the test's control, for modules that take the
// inventory's snapshots (traffic accounting, the policy areas):
//
//   auto inv = std::make_shared<FakeInventory>();
//   inv->devices.push_back(item);
//   inv->err = Error("inventory unavailable");  // every Snapshot fails
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "devices/device_inventory.h"

namespace tl::testing {

class FakeInventory : public devices::DeviceInventorySnapshotter {
 public:
  Result<devices::InventoryList> Snapshot(const Context&) override {
    ++calls;
    if (err) return Fail(*err);
    auto resp = std::make_shared<devices::DeviceInventoryResponse>();
    resp->result.emplace().devices = devices;
    return devices::InventoryList(resp);
  }
  std::vector<devices::DeviceInventoryItem> devices;
  std::optional<Error> err;
  int calls = 0;
};

}  // namespace tl::testing
