// The router's neighbour-list reader: OpenWrt's network.sh names the LAN
// device, /proc/net/arp lists its neighbours.
#include <algorithm>

#include "devices/network_device_list.h"
#include "exec/process.h"
#include "exec/runner.h"
#include "exec/shell.h"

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

Result<std::string> defaultNetworkDeviceListReader::ReadARPForInterface(const Context& ctx,
                                                                       const std::string& device) {
  // The device column must equal the name: as a pattern, "." or "[" in a
  // name (eth0.1, br.lan) would match other devices' rows or break the
  // match. The name reaches awk through its environment, so it is never part
  // of the program. No row exits 1: an empty LAN is an error, not a list.
  auto r = exec::BatchOutputCmd(ctx,
                                "DEV=" + exec::ShellQuote(device) +
                                    " awk '$NF == ENVIRON[\"DEV\"] { print; n++ } END { exit n ? 0 : 1 }' " +
                                    exec::ShellQuote(arp_path_),
                                0);
  if (!r.status) return Fail(r.status.error());
  return std::move(r.out);
}

}  // namespace tl::devices::devicelist

namespace tl::devices {

Result<DeviceListResponse> NetworkDeviceList(const Context& ctx) {
  devicelist::Service svc(std::make_shared<devicelist::defaultNetworkDeviceListReader>());
  auto rows = svc.List(ctx);
  if (!rows) return Fail(rows.error());
  return DeviceListResponse{std::move(*rows)};
}

}  // namespace tl::devices
