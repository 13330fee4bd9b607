/*
 * Turns the store's raw readings into the response records and writes those records as JSON
 * objects that leave out empty or zero keys. Each RuntimeService method makes one store read,
 * passes on its error, and hands the figures to a builder. Status calls CPU, Memory and Time in
 * that order and copies their fields into one flat record. So its figures come from separate reads
 * at different moments, and it fails on the first error.
 */
#include "sysinfo/runtime.h"

#include <cmath>
#include <ctime>

#include "json/record.h"
#include "net/format.h"

namespace tl::sysinfo {

void to_json(json::Value& v, const SystemTimeResponseResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("localtime", r.localtime)
      .OmitEmpty("uptime", r.uptime)
      .OmitEmpty("uptimeHuman", r.uptime_human);
}

void to_json(json::Value& v, const SystemCPUStatusResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("usage", r.usage);
}

void to_json(json::Value& v, const SystemCPUTemperatureResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("temperature", r.temperature);
}

void to_json(json::Value& v, const SystemMemeryStatusResponseResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("available", r.available)
      .OmitEmpty("availablePercentage", r.available_percentage)
      .OmitEmpty("total", r.total);
}

void to_json(json::Value& v, const SystemStatusResponseResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("cpuTemperature", r.cpu_temperature)
      .OmitEmpty("cpuUsage", r.cpu_usage)
      .OmitEmpty("localtime", r.localtime)
      .OmitEmpty("memAvailable", r.mem_available)
      .OmitEmpty("memAvailablePercentage", r.mem_available_percentage)
      .OmitEmpty("memTotal", r.mem_total)
      .OmitEmpty("uptime", r.uptime)
      .OmitEmpty("uptimeHuman", r.uptime_human);
}

// If gmtime_r cannot represent the value, or strftime writes nothing, localtime stays empty and
// its key is omitted. For example, 0 gives "1970-01-01 00:00:00".
SystemTimeResponseResult BuildTimeStatus(int64_t localtime, int64_t uptime) {
  SystemTimeResponseResult r;
  // gmtime, not localtime: the figure already carries the router's offset.
  std::time_t t = static_cast<std::time_t>(localtime);
  std::tm tm{};
  // The fixed format needs 20 bytes with its terminator, which leaves room for years of more than
  // four digits.
  char buf[64];
  if (::gmtime_r(&t, &tm) != nullptr && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) > 0) {
    r.localtime = buf;
  }
  r.uptime = uptime;
  r.uptime_human = net::SecondsToHuman(uptime);
  return r;
}

SystemMemeryStatusResponseResult BuildMemoryStatus(int64_t total, int64_t available) {
  constexpr int64_t kMiB = 1048576;
  SystemMemeryStatusResponseResult r;
  // Integer division truncates: 3,000,000 bytes / 1,048,576 gives 2, written "2MB".
  r.available = std::to_string(available / kMiB) + "MB";
  r.total = std::to_string(total / kMiB) + "MB";
  // No share of nothing: a zero total would give NaN or infinity.
  if (total != 0) {
    double pct = 100.0 * static_cast<double>(available) / static_cast<double>(total);
    // Example: available 1 and total 8 give 12.5, which llround turns into 13.
    r.available_percentage = std::llround(pct);
  }
  return r;
}

Result<SystemCPUStatusResponseResult> RuntimeService::CPU(const Context& ctx) {
  Result<double> usage = store_.ReadCPUUsage(ctx);
  if (!usage) return Fail(usage.error());
  // The cast drops the fraction, so 37.9 per cent becomes 37.
  return SystemCPUStatusResponseResult{.usage = static_cast<int64_t>(*usage)};
}

Result<SystemMemeryStatusResponseResult> RuntimeService::Memory(const Context& ctx) {
  Result<MemorySnapshot> m = store_.ReadMemory(ctx);
  if (!m) return Fail(m.error());
  int64_t available = m->available;
  // When has_available is set, the reported figure is used as it stands; otherwise the figure is
  // rebuilt from its three parts.
  if (!m->has_available) {
    // Absurd figures fail rather than overflow.
    if (__builtin_add_overflow(m->free, m->buffered, &available) ||
        __builtin_add_overflow(available, m->cached, &available)) {
      return Fail("system info: free, buffered and cached memory out of range");
    }
  }
  return BuildMemoryStatus(m->total, available);
}

Result<SystemTimeResponseResult> RuntimeService::Time(const Context& ctx) {
  Result<TimeSnapshot> t = store_.ReadTime(ctx);
  if (!t) return Fail(t.error());
  return BuildTimeStatus(t->localtime, t->uptime);
}

// The record's cpu_temperature is never set here, so it stays 0 and to_json leaves it out.
Result<SystemStatusResponseResult> RuntimeService::Status(const Context& ctx) {
  Result<SystemCPUStatusResponseResult> cpu = CPU(ctx);
  if (!cpu) return Fail(cpu.error());
  Result<SystemMemeryStatusResponseResult> mem = Memory(ctx);
  if (!mem) return Fail(mem.error());
  Result<SystemTimeResponseResult> tm = Time(ctx);
  if (!tm) return Fail(tm.error());
  SystemStatusResponseResult r;
  r.cpu_usage = cpu->usage;
  r.localtime = tm->localtime;
  r.mem_available = mem->available;
  r.mem_available_percentage = mem->available_percentage;
  r.mem_total = mem->total;
  r.uptime = tm->uptime;
  r.uptime_human = tm->uptime_human;
  return r;
}

}  // namespace tl::sysinfo
