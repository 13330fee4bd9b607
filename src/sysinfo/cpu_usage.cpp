#include "sysinfo/cpu_usage.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <thread>

#include "core/read_file.h"

namespace tl::sysinfo {
namespace {

struct Ticks {
  uint64_t idle = 0;  // idle + iowait
  uint64_t all = 0;   // user .. steal; guest time is already inside user and nice
};

// "cpu3 user nice system idle iowait irq softirq steal guest guest_nice";
// older kernels stop after idle.
std::map<std::string, Ticks> PerCPU(std::string_view text) {
  std::map<std::string, Ticks> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') continue;
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) continue;
    std::string name(line.substr(0, sp));
    uint64_t v[8] = {};
    int n = 0;
    const char* p = line.data() + sp;
    const char* e = line.data() + line.size();
    while (n < 8) {
      while (p < e && *p == ' ') ++p;
      if (p == e) break;
      auto [next, ec] = std::from_chars(p, e, v[n]);
      if (ec != std::errc()) break;
      p = next;
      ++n;
    }
    if (n < 4) continue;
    Ticks t;
    t.idle = v[3] + v[4];
    for (int i = 0; i < n; ++i) t.all += v[i];
    out[name] = t;
  }
  return out;
}

}  // namespace

Result<double> CPUUsageBetween(std::string_view before, std::string_view after) {
  std::map<std::string, Ticks> a = PerCPU(before);
  std::map<std::string, Ticks> b = PerCPU(after);
  double sum = 0;
  int count = 0;
  for (const auto& [name, t1] : a) {
    auto it = b.find(name);
    if (it == b.end()) continue;
    const Ticks& t2 = it->second;
    ++count;
    // Counters only grow; a reset (CPU brought back online) counts as idle
    // rather than as a huge unsigned difference.
    if (t2.all <= t1.all || t2.idle < t1.idle) continue;
    double all = static_cast<double>(t2.all - t1.all);
    double idle = static_cast<double>(t2.idle - t1.idle);
    sum += std::clamp(100.0 * (all - idle) / all, 0.0, 100.0);
  }
  if (count == 0) return Fail("no per-CPU counters in /proc/stat");
  return sum / count;
}

Result<double> SampleCPUUsage(const std::string& proc_root, std::chrono::milliseconds interval) {
  std::string path = proc_root + "/proc/stat";
  Result<std::string> before = ReadFile(path);
  if (!before) return Fail(before.error());
  std::this_thread::sleep_for(interval);
  Result<std::string> after = ReadFile(path);
  if (!after) return Fail(after.error());
  return CPUUsageBetween(*before, *after);
}

}  // namespace tl::sysinfo
