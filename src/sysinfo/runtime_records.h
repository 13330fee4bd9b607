// What the system reports about itself while it runs: the records the system
// routes answer with and the display feeds read. Every key is left out when
// empty or zero.
#pragma once

#include <cstdint>
#include <string>

#include "json/json.h"

namespace tl::sysinfo {

// Bytes, as the platform's "system info" reports them. Available is used
// when the platform gives it; otherwise free + buffered + cached.
struct MemorySnapshot {
  int64_t total = 0;
  int64_t available = 0;
  bool has_available = false;
  int64_t free = 0;
  int64_t buffered = 0;
  int64_t cached = 0;
};

// localtime: the wall clock as seconds since the epoch with the router's zone
// offset already applied (so it is shown as if it were UTC).
struct TimeSnapshot {
  int64_t localtime = 0;
  int64_t uptime = 0;
};

struct SystemTimeResponseResult {
  std::string localtime;  // "2025-03-01 14:05:09"
  int64_t uptime = 0;
  std::string uptime_human;  // "1h 1m 40s "
};
void to_json(json::Value& v, const SystemTimeResponseResult& r);

struct SystemCPUStatusResponseResult {
  int64_t usage = 0;  // per cent, fraction dropped
};
void to_json(json::Value& v, const SystemCPUStatusResponseResult& r);

struct SystemCPUTemperatureResponseResult {
  int64_t temperature = 0;  // whole degrees Celsius
};
void to_json(json::Value& v, const SystemCPUTemperatureResponseResult& r);

// Mebibytes written "<n>MB"; the spelling of the record's name is the
// interface's own.
struct SystemMemeryStatusResponseResult {
  std::string available;
  int64_t available_percentage = 0;
  std::string total;
};
void to_json(json::Value& v, const SystemMemeryStatusResponseResult& r);

// The combined status. The temperature is not a runtime reading: the back
// end that owns the temperature source fills it in.
struct SystemStatusResponseResult {
  int64_t cpu_temperature = 0;
  int64_t cpu_usage = 0;
  std::string localtime;
  std::string mem_available;
  int64_t mem_available_percentage = 0;
  std::string mem_total;
  int64_t uptime = 0;
  std::string uptime_human;
};
void to_json(json::Value& v, const SystemStatusResponseResult& r);

}  // namespace tl::sysinfo
