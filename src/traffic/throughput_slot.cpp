/*
 * Integer helpers for a slot's length and rate.
 */
#include "traffic/throughput_slot.h"

#include <algorithm>
#include <limits>

namespace tl::traffic {

int64_t SlotMillis(SysTime start, SysTime now) {
  return std::max<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count(), 0);
}

int64_t SlotRate(int64_t delta, int64_t ms) {
  // The 128-bit product keeps delta * 1000 and ms + 1 from overflowing: 1,000 bytes over 999 ms
  // give 1,000,000 / 1,000 = 1,000 B/s.
  __int128 r = static_cast<__int128>(delta) * 1000 / (static_cast<__int128>(ms) + 1);
  if (r > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (r < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

}  // namespace tl::traffic
