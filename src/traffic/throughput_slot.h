// One throughput slot, as the LAN and WAN samplers keep them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"

namespace tl::traffic {

// The LAN sampler never fills `device`; the WAN sampler does. A finished slot
// never changes again, so replies share it.
struct NetworkStatisticsItem {
  SysTime start_time{};
  SysTime end_time{};
  int64_t tx_start = 0;
  int64_t rx_start = 0;
  int64_t tx_avg = 0;  // bytes per second sent (upload)
  int64_t rx_avg = 0;  // received (download)
  std::optional<std::string> device;
};
using SlotRef = std::shared_ptr<const NetworkStatisticsItem>;

// Whole milliseconds from start to now, the fraction dropped; 0 when the
// clock stepped back, so a divisor never goes below 1.
int64_t SlotMillis(SysTime start, SysTime now);
// delta bytes over ms milliseconds in bytes per second, in integers:
// delta * 1000 / (ms + 1). The "+ 1" keeps a slot shorter than a millisecond
// from dividing by zero, so 5,000 bytes over exactly 5 s give 999. Saturates
// instead of overflowing.
int64_t SlotRate(int64_t delta, int64_t ms);

}  // namespace tl::traffic
