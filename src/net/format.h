// Human-readable byte counts and durations.
#pragma once

#include <cstdint>
#include <string>

namespace tl::net {

// "999 B", "1.5 KB", "1.0 MB" (powers of 1000).
std::string ByteCountDecimal(uint64_t n);
// "1023 B", "1.5 KiB" (powers of 1024).
std::string ByteCountBinary(uint64_t n);

inline constexpr int64_t kSecondsPerWeek = 604800;
inline constexpr int64_t kSecondsPerMonth = 30 * kSecondsPerWeek;  // the "m" before "w"
inline constexpr int64_t kSecondsPerYear = 12 * kSecondsPerMonth;
// Largest non-zero unit down to seconds, each "<n><unit> ": 3725 -> "1h 2m 5s ".
std::string SecondsToHuman(int64_t seconds);

}  // namespace tl::net
