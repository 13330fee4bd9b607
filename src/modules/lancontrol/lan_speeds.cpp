#include "modules/lancontrol/lan_speeds.h"

#include <vector>

#include "traffic/speed_stats.h"

namespace tl::lancontrol {
namespace {

// A back end without a sampler answers like a sampler without hosts: the
// page shows no speeds rather than an error.
std::vector<traffic::LanHostRet> AskSampler(const Context& ctx, const LanSpeedSampler& sampler,
                                            std::string_view host_ip, bool speed_only) {
  if (!sampler) return {};
  // The sampler's own error (and an ended context) is not the page's.
  return sampler(ctx, host_ip, speed_only).hosts;
}

}  // namespace

DeviceSpeedStatsResponse GetSpeedsForAllDevice(const Context& ctx, const LanSpeedSampler& sampler) {
  return traffic::speedstats::BuildAllDeviceResponse(
      traffic::speedstats::FromLanHosts(AskSampler(ctx, sampler, "", true)));
}

Result<NetworkStatisticsResponse> GetSpeedsForOneDevice(const Context& ctx, const LanSpeedSampler& sampler,
                                                        const SpeedsForOneDeviceRequest& req) {
  if (req.ip.empty()) return Fail("IP is required");
  std::vector<traffic::speedstats::Host> hosts =
      traffic::speedstats::FromLanHosts(AskSampler(ctx, sampler, req.ip, false));
  std::vector<traffic::speedstats::Sample> samples;
  if (!hosts.empty()) samples = std::move(hosts.front().samples);
  return traffic::speedstats::BuildHistoryResponse(samples, kSpeedHistorySlots);
}

}  // namespace tl::lancontrol
