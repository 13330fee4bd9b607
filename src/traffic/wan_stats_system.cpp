// The process's WAN sampler, kept apart so the sampler's own code links
// without the ubus runner.
#include "exec/ubus.h"
#include "json/record.h"
#include "traffic/wan_stats.h"

namespace tl::traffic {

WanStatsOptions SystemWanStatsOptions() {
  WanStatsOptions o;
  // No table check: the first interface with a default route, else
  // {"wan", "eth0"}.
  o.device = []() -> Result<std::string> {
    Result<net::DefaultInterface> iface = net::outboundInterface();
    if (!iface) return Fail(iface.error());
    return WanDeviceName(*iface);
  };
  // The message goes as one argument of its own, written by the JSON
  // writer, so no device name can add words to the call.
  o.counters = [](const Context& ctx, const std::string& device) -> Result<WanCounters> {
    json::Value message = json::Value::object();
    message["name"] = device;
    // ctx carries the read's deadline.
    Result<json::Lenient> status = exec::UbusInvoke(ctx, "network.device", "status", message);
    if (!status) return Fail(status.error());
    return ParseWanCounters(*status);
  };
  return o;
}

std::shared_ptr<WanStats> NewWanStats() { return std::make_shared<WanStats>(SystemWanStatsOptions()); }

}  // namespace tl::traffic
