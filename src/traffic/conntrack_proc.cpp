// The text table /proc/net/nf_conntrack, read when netlink is unavailable.
#include <charconv>

#include "core/read_file.h"
#include "traffic/conntrack.h"

namespace tl::traffic {
namespace {

// Lines of this size or more stop the walk.
constexpr size_t kMaxLineBuffer = 1024 * 1024;

// A space, tab, newline, carriage return, vertical tab or form feed each ends a field, so a tab or
// a trailing carriage return splits a field just as a space does.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<uint64_t> ParseCount(std::string_view v) {
  // An empty value or one with a leading sign is refused before from_chars is reached, so "-5" and
  // "+5" both give nothing.
  if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
  int64_t n = 0;  // counters are summed as signed 64-bit figures downstream
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Trailing text or a value beyond the int64_t range fails: "12a" and "9223372036854775808" give
  // nothing, while "1500" gives 1500.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return static_cast<uint64_t>(n);
}

}  // namespace

std::optional<ConntrackFlow> ParseProcConntrackLine(std::string_view line) {
  std::optional<net::IPAddress> src, dst;
  std::optional<uint64_t> counts[2];
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    std::string_view field = line.substr(start, i - start);
    size_t eq = field.find('=');
    // Tokens without '=' are skipped, including the empty token left after trailing blanks.
    if (eq == std::string_view::npos) continue;
    std::string_view key = field.substr(0, eq), value = field.substr(eq + 1);
    if (key == "src") {
      if (!src) src = net::ParseIPAddress(value);
    } else if (key == "dst") {
      if (!dst) dst = net::ParseIPAddress(value);
    } else if (key == "bytes") {
      if (counts[1]) continue;
      if (auto n = ParseCount(value)) (counts[0] ? counts[1] : counts[0]) = n;
    }
  }
  // A line with only one count gets 0 as its second count.
  if (!src || !dst || !counts[0]) return std::nullopt;
  return ConntrackFlow{FlowAddress::From(src->Unmap()), FlowAddress::From(dst->Unmap()), *counts[0],
                       counts[1].value_or(0)};
}

Status WalkProcConntrackFlows(const std::string& path, const FlowVisitor& fn) {
  return ScanFileLines(
      path,
      [&](std::string_view line) {
        if (auto flow = ParseProcConntrackLine(line)) fn(*flow);
      },
      kMaxLineBuffer - 1);
}

}  // namespace tl::traffic
