#include "net/format.h"

#include <cstdio>

namespace tl::net {
namespace {

std::string ByteCount(uint64_t n, uint64_t unit, const char* fmt) {
  if (n < unit) return std::to_string(n) + " B";
  // The unit is chosen on whole quotients before rounding, so 999999 gives
  // "1000.0 KB" rather than "1.0 MB".
  uint64_t div = unit;
  int exp = 0;
  for (uint64_t q = n / unit; q >= unit; q /= unit) {
    div *= unit;
    ++exp;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, static_cast<double>(n) / static_cast<double>(div), "KMGTPE"[exp]);
  return buf;
}

}  // namespace

std::string ByteCountDecimal(uint64_t n) { return ByteCount(n, 1000, "%.1f %cB"); }
std::string ByteCountBinary(uint64_t n) { return ByteCount(n, 1024, "%.1f %ciB"); }

std::string SecondsToHuman(int64_t seconds) {
  struct Unit {
    uint64_t len;
    char letter;
  };
  static constexpr Unit kUnits[] = {
      {kSecondsPerYear, 'y'}, {kSecondsPerMonth, 'm'}, {kSecondsPerWeek, 'w'}, {86400, 'd'}, {3600, 'h'}, {60, 'm'},
  };
  // Uptimes are never negative; should one be, keep its sign in front
  // rather than print nonsense counts.
  std::string out = seconds < 0 ? "-" : "";
  uint64_t t = seconds < 0 ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
  bool started = false;
  for (const auto& u : kUnits) {
    uint64_t c = t / u.len;
    t %= u.len;
    if (c > 0) started = true;
    if (started) out += std::to_string(c) + u.letter + ' ';
  }
  out += std::to_string(t) + "s ";
  return out;
}

}  // namespace tl::net
