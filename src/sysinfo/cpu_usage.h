// CPU load from the kernel's per-CPU counters (/proc/stat "cpuN" lines; the
// aggregate "cpu" line is not used). A CPU's busy share between two readings
// is 1 - (idle + iowait) / all ticks that passed; the load is the mean of the
// per-CPU shares.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tl::sysinfo {

// Mean per-CPU busy share in per cent (0-100) between two texts of
// /proc/stat. CPUs present in only one of them are skipped; none in both is
// an error. A CPU whose counters did not move counts as idle.
Result<double> CPUUsageBetween(std::string_view before, std::string_view after);

// Reads <proc_root>/proc/stat, waits `interval` (uncancellable), reads again.
Result<double> SampleCPUUsage(const std::string& proc_root, std::chrono::milliseconds interval);

}  // namespace tl::sysinfo
