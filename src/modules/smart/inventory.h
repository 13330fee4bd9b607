// The SMART disk list: the candidate device names of /dev that "smartctl
// --scan" names (NVMe disks need no scan entry), each with its SMART
// information. One disk whose information cannot be read fails the list.
//
//   smart::InventoryService svc(store);
//   auto reply = svc.List(ctx);   // {"result":{"disks":[...]}} or {"disks":null}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/smart/records.h"

namespace tl::smart {

class InventoryStore {
 public:
  virtual ~InventoryStore() = default;
  // The entries of /dev sorted by name; an unreadable directory gives [].
  virtual std::vector<std::string> DeviceNames(const Context& ctx) = 0;
  virtual Result<storage::SmartInfo> Info(const Context& ctx, std::string_view name) = 0;
  // "smartctl --scan"'s output, line feeds trimmed at both ends.
  virtual Result<std::string> Scan(const Context& ctx) = 0;
};

// sd[a-z], mmcblk<N>, sata[a-z], nvme<N>n<N>: whole disks, never partitions.
bool isCandidateDeviceName(std::string_view name);
std::vector<std::string> FilterCandidateDeviceNames(const std::vector<std::string>& names);

class InventoryService {
 public:
  explicit InventoryService(InventoryStore& store) : store_(store) {}
  Result<SmartListResponse> List(const Context& ctx);

 private:
  InventoryStore& store_;
};

}  // namespace tl::smart
