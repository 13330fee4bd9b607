// Time, memory and CPU load of the running router, and the combined status
// the system routes and the front-panel display feeds both serve.
//
//   auto store = sysinfo::NewSystemRuntimeStore();
//   sysinfo::RuntimeService rt(*store);
//   Result<SystemStatusResponseResult> st = rt.Status(ctx);  // takes >= 1 s
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "sysinfo/runtime_records.h"

namespace tl::sysinfo {

// Where the readings come from. Each call reads the system afresh.
class RuntimeStore {
 public:
  virtual ~RuntimeStore() = default;
  // Mean busy share of the CPUs over the sampling interval, per cent.
  virtual Result<double> ReadCPUUsage(const Context& ctx) = 0;
  virtual Result<MemorySnapshot> ReadMemory(const Context& ctx) = 0;
  virtual Result<TimeSnapshot> ReadTime(const Context& ctx) = 0;
};

// The router's own: "system info" over ubus for memory and time, the per-CPU
// lines of <proc_root>/proc/stat sampled 1 s apart for the CPU load. The
// sample ignores the caller's cancellation: a client that goes away does not
// shorten it.
std::unique_ptr<RuntimeStore> NewSystemRuntimeStore(std::string proc_root = "");

// The default store's reading of a "system info" reply: a JSON object whose
// integers "localtime" and "uptime", and "memory"."total" with either
// "available" or all of "free", "buffered" and "cached", are required.
Result<MemorySnapshot> MemoryFromSystemInfo(std::string_view reply);
Result<TimeSnapshot> TimeFromSystemInfo(std::string_view reply);

// localtime shown as if it were UTC (it already holds the zone offset), the
// uptime as is and in words ("59s ").
SystemTimeResponseResult BuildTimeStatus(int64_t localtime, int64_t uptime);
// Whole mebibytes (truncated) and the available share rounded half away from
// zero; a total of 0 gives a share of 0.
SystemMemeryStatusResponseResult BuildMemoryStatus(int64_t total, int64_t available);

class RuntimeService {
 public:
  explicit RuntimeService(RuntimeStore& store) : store_(store) {}
  Result<SystemCPUStatusResponseResult> CPU(const Context& ctx);
  Result<SystemMemeryStatusResponseResult> Memory(const Context& ctx);
  // CPU, then memory, then time; the first failure fails. The temperature is
  // left at 0 for the caller that owns the temperature source.
  Result<SystemStatusResponseResult> Status(const Context& ctx);
  Result<SystemTimeResponseResult> Time(const Context& ctx);

 private:
  RuntimeStore& store_;
};

}  // namespace tl::sysinfo
