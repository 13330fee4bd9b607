// The router's runtime readings: ubus "system info" and /proc/stat.
#include <chrono>
#include <cstdint>
#include <limits>

#include "exec/ubus.h"
#include "json/record.h"
#include "sysinfo/cpu_usage.h"
#include "sysinfo/runtime.h"

namespace tl::sysinfo {
namespace {

// Each ReadCPUUsage blocks the calling thread for this long between its two reads of /proc/stat.
constexpr auto kCPUSampleInterval = std::chrono::seconds(1);

// The reply of "system info" as a JSON object.
Result<json::Value> SystemInfoObject(std::string_view reply) {
  Result<json::Value> v = json::Parse(reply);
  if (!v) return Fail(v.error());
  // Parse errors pass through unchanged; a reply that parses to anything but an object fails and
  // names the type it got.
  if (!v->is_object()) return Fail("system info: reply is " + json::TypeName(*v) + ", not an object");
  return v;
}

// A whole number member; missing or anything else is an error naming it.
Result<int64_t> IntMember(const json::Value& obj, const std::string& key, std::string_view where) {
  auto it = obj.find(key);
  // where is a key-path prefix such as "memory.", which gives messages like "system info:
  // memory.total is missing".
  if (it == obj.end()) return Fail("system info: " + std::string(where) + key + " is missing");
  // Unsigned numbers are excluded here so that the next branch can range-check them. An unsigned
  // value above INT64_MAX, a float or a string falls through to the error.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(it->get<uint64_t>());
  }
  return Fail("system info: " + std::string(where) + key + " is " + json::TypeName(*it) + ", not an integer");
}

class SystemRuntimeStore : public RuntimeStore {
 public:
  explicit SystemRuntimeStore(std::string proc_root) : proc_root_(std::move(proc_root)) {}

  // The context is not used, so a caller's cancellation does not cut the sample short.
  Result<double> ReadCPUUsage(const Context&) override {
    return SampleCPUUsage(proc_root_, kCPUSampleInterval);
  }

  Result<MemorySnapshot> ReadMemory(const Context& ctx) override {
    // ReadMemory and ReadTime each make their own ubus call, so Status gets memory and time from
    // two separate replies.
    Result<std::string> out = exec::UbusOutput(ctx, "system info");
    if (!out) return Fail(out.error());
    return MemoryFromSystemInfo(*out);
  }

  Result<TimeSnapshot> ReadTime(const Context& ctx) override {
    Result<std::string> out = exec::UbusOutput(ctx, "system info");
    if (!out) return Fail(out.error());
    return TimeFromSystemInfo(*out);
  }

 private:
  std::string proc_root_;
};

}  // namespace

Result<MemorySnapshot> MemoryFromSystemInfo(std::string_view reply) {
  Result<json::Value> info = SystemInfoObject(reply);
  if (!info) return Fail(info.error());
  auto mem = info->find("memory");
  if (mem == info->end()) return Fail("system info: memory is missing");
  if (!mem->is_object()) return Fail("system info: memory is " + json::TypeName(*mem) + ", not an object");
  MemorySnapshot s;
  Result<int64_t> total = IntMember(*mem, "total", "memory.");
  if (!total) return Fail(total.error());
  s.total = *total;
  // When available is present, free, buffered and cached are neither required nor read, and they
  // stay 0.
  if (mem->contains("available")) {
    Result<int64_t> a = IntMember(*mem, "available", "memory.");
    if (!a) return Fail(a.error());
    s.available = *a;
    s.has_available = true;
    return s;
  }
  struct Field {
    const char* key;
    int64_t* out;
  };
  // Each entry points at a field of s; the first missing or non-integer member fails the whole
  // read.
  for (Field f : {Field{"free", &s.free}, Field{"buffered", &s.buffered}, Field{"cached", &s.cached}}) {
    Result<int64_t> v = IntMember(*mem, f.key, "memory.");
    if (!v) return Fail(v.error());
    *f.out = *v;
  }
  return s;
}

Result<TimeSnapshot> TimeFromSystemInfo(std::string_view reply) {
  Result<json::Value> info = SystemInfoObject(reply);
  if (!info) return Fail(info.error());
  // An empty prefix, because these are top-level keys: "system info: uptime is missing".
  Result<int64_t> local = IntMember(*info, "localtime", "");
  if (!local) return Fail(local.error());
  Result<int64_t> up = IntMember(*info, "uptime", "");
  if (!up) return Fail(up.error());
  return TimeSnapshot{.localtime = *local, .uptime = *up};
}

std::unique_ptr<RuntimeStore> NewSystemRuntimeStore(std::string proc_root) {
  return std::make_unique<SystemRuntimeStore>(std::move(proc_root));
}

}  // namespace tl::sysinfo
