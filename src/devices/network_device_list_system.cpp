// The router's neighbour-list reader: OpenWrt's network.sh names the LAN
// device, /proc/net/arp lists its neighbours.
#include <algorithm>
#include <memory>
#include <vector>

#include "core/read_file.h"
#include "core/request_memo.h"
#include "core/text.h"
#include "devices/network_device_list.h"
#include "exec/process.h"

namespace tl::devices::devicelist {
namespace {

// $0 is the network's name ("lan"), so nothing of ours is spliced into the
// script text.
constexpr const char* kLANDeviceScript =
    ". /lib/functions/network.sh\n"
    "network_is_up \"$0\" || exit 1\n"
    "network_get_device dev \"$0\"\n"
    "echo \"$dev\"\n";

}  // namespace

Result<std::string> defaultNetworkDeviceListReader::ReadLANInterfaceName(const Context& ctx) {
  exec::RunOptions opts;
  opts.out = exec::Stdio::kPipe;
  exec::RunResult r = exec::Run(ctx, {"sh", "-c", kLANDeviceScript, "lan"}, opts);
  if (!r.status) return Fail(r.status.error());
  std::string dev = std::move(r.out);
  std::erase(dev, '\n');
  return dev;
}

Result<std::string> defaultNetworkDeviceListReader::ReadARPForInterface(const Context&, const std::string& device) {
  // The table is read here rather than through a shell filter: the router's
  // awk and grep both exit 1 for a table they cannot open, the same status as
  // "no row", so a failed read would show as an empty LAN. The device column
  // must equal the name: as a pattern, "." or "[" in a name (eth0.1, br.lan)
  // would match other devices' rows or break the match.
  Result<std::string> table = ReadFile(arp_path_);
  if (!table) return Fail(table.error());
  std::string rows;
  Status scan = ScanLines(*table, [&](std::string_view line) {
    std::vector<std::string_view> f = SplitFields(line);
    if (!f.empty() && f.back() == device) {
      rows += line;
      rows += '\n';
    }
  });
  if (!scan) return Fail(scan.error());
  // No row keeps the filter's reply text, which callers have always shown.
  if (rows.empty()) return Fail(Error("exit status 1").With(std::make_shared<const NoARPEntryDetail>()));
  return rows;
}

}  // namespace tl::devices::devicelist

namespace tl::devices {

Result<DeviceListResponse> NetworkDeviceList(const Context& ctx) {
  // The inventory, the static list and the speed list of one request share
  // one read when the request carries a memo.
  return ReadOncePerRequest<Result<DeviceListResponse>>(ctx, "lan neighbour list", [&]() -> Result<DeviceListResponse> {
    devicelist::Service svc(std::make_shared<devicelist::defaultNetworkDeviceListReader>());
    auto rows = svc.List(ctx);
    if (!rows) return Fail(rows.error());
    return DeviceListResponse{std::move(*rows)};
  });
}

}  // namespace tl::devices
