/*
 * Lists the SMART disks by narrowing the /dev names to whole-disk patterns, reading smartctl's
 * scan once, then reading the SMART information of each candidate the scan mentions, or of any
 * name holding "nvme", in the order given. The first failed information read ends the list with
 * that read's error.
 */
#include "modules/smart/inventory.h"

#include "pkg/path_pattern.h"

namespace tl::smart {

bool isCandidateDeviceName(std::string_view name) {
  for (std::string_view p : {R"(^sd[a-z]$)", R"(^mmcblk\d+$)", R"(^sata[a-z]$)", R"(^nvme\d+n\d+$)"}) {
    if (!pkg::matchStringOnce(name, p).empty()) return true;
  }
  return false;
}

std::vector<std::string> FilterCandidateDeviceNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (isCandidateDeviceName(n)) out.push_back(n);
  }
  return out;
}

Result<SmartListResponse> InventoryService::List(const Context& ctx) {
  std::vector<std::string> names = FilterCandidateDeviceNames(store_.DeviceNames(ctx));
  auto scan = store_.Scan(ctx);
  // A failed scan fails the list before any disk is read, and it answers with the fixed scan text,
  // not the runner's error.
  if (!scan) return Fail(std::string(kScanFailed));
  SmartListResponseResult result;
  for (const auto& name : names) {
    // smartctl does not always list NVMe disks in its scan.
    if (scan->find(name) == std::string::npos && name.find("nvme") == std::string::npos) continue;
    auto info = store_.Info(ctx, name);
    if (!info) return Fail(info.error());
    result.disks.push_back(std::move(*info));
  }
  SmartListResponse reply;
  reply.result = std::move(result);
  return reply;
}

}  // namespace tl::smart
