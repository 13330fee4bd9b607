// The first generation's live speeds: the newest rate of every LAN host, and
// one host's throughput history, both read from the LAN traffic sampler.
// Neither fails on the sampler's account: an error, or a request context
// that ends first, answers as if there were no hosts.
#pragma once

#include <functional>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "modules/lancontrol/records.h"
#include "traffic/lan_stats.h"

namespace tl::lancontrol {

// The sampler as these readers ask it: one host (all hosts for ""), its
// newest finished slot only or all of them. Waits for the sampler's answer
// or for ctx to end. Empty: the back end has no sampler.
using LanSpeedSampler =
    std::function<traffic::LanStatsSnapshot(const Context& ctx, std::string_view host_ip, bool speed_only)>;

// The history length of "speedsForOneDevice/".
inline constexpr int64_t kSpeedHistorySlots = 12;

// Every host's newest slot; {"result":null} when no host has one.
DeviceSpeedStatsResponse GetSpeedsForAllDevice(const Context& ctx, const LanSpeedSampler& sampler);
// "IP is required" for an empty (untrimmed) "ip"; else the host's finished
// slots, oldest first, with "slots" 12 ("items" [] for a host the sampler
// does not know).
Result<NetworkStatisticsResponse> GetSpeedsForOneDevice(const Context& ctx, const LanSpeedSampler& sampler,
                                                        const SpeedsForOneDeviceRequest& req);

}  // namespace tl::lancontrol
