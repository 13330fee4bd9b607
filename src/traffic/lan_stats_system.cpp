// The process's sampler, kept apart so the sampler's own code links without
// the ubus runner.
#include "traffic/lan_stats.h"

namespace tl::traffic {

LanStatsOptions SystemLanStatsOptions() {
  LanStatsOptions o;
  o.prefix_reader = devices::ReadSystemLANPrefixes;
  o.dial = DialConntrack;
  return o;
}

std::shared_ptr<LanStats> NewLanStats() { return std::make_shared<LanStats>(SystemLanStatsOptions()); }

}  // namespace tl::traffic
