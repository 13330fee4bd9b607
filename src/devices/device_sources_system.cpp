// The router's side of the observation source: the neighbour list, `ip`,
// `ubus` and the LAN status. Kept apart so that the parsers and the read
// logic link without the runners.
#include <chrono>

#include "devices/device_sources.h"
#include "devices/lan_prefixes.h"
#include "devices/network_device_list.h"
#include "exec/process.h"
#include "exec/ubus.h"

namespace tl::devices {

DeviceInventorySourcePorts SystemDeviceInventorySourcePorts(WifiSelector select_wifi) {
  DeviceInventorySourcePorts p;
  p.read_neighbours = [](const Context& ctx) -> Result<std::vector<std::pair<std::string, std::string>>> {
    auto list = NetworkDeviceList(ctx);
    if (!list) return Fail(list.error());
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& d : list->devices) rows.emplace_back(d.ipv4addr, d.mac);
    return rows;
  };
  p.read_ndp = [](const Context& ctx, const std::string& device) -> Result<std::string> {
    exec::RunOptions opts;
    opts.out = exec::Stdio::kPipe;
    exec::RunResult r = exec::Run(ctx, {"ip", "-6", "neigh", "show", "dev", device}, opts);
    if (!r.status) return Fail(r.status.error());
    return std::move(r.out);
  };
  p.read_host_hints = [](const Context& ctx) -> Result<UbusHostHintMap> {
    auto out = exec::UbusOutput(ctx, "luci-rpc getHostHints");
    if (!out) return Fail(out.error());
    return DecodeHostHintReply(*out);
  };
  p.read_lan_prefixes = ReadSystemLANPrefixes;
  p.select_wifi = std::move(select_wifi);
  return p;
}

}  // namespace tl::devices
