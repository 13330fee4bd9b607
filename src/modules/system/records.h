// The system area's request and result records. The information results
// (version, time, CPU, memory, status) are sysinfo's, shared with the
// display feeds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "sysinfo/runtime_records.h"
#include "sysinfo/version_records.h"

namespace tl::system {

// ---- requests ----
struct NasSystemSetPasswordRequest {
  std::string password;  // "password"; may be absent
};
Status FromJSON(const json::Value& v, NasSystemSetPasswordRequest& r);

struct SystemAutoCheckUpdateRequest {
  bool enable = false;  // "enable"; absent switches checks off
};
Status FromJSON(const json::Value& v, SystemAutoCheckUpdateRequest& r);

struct SystemModuleSettingsRequest {
  // "diableDisplay" (so spelled); absent or null stays apart from [].
  std::optional<std::vector<std::string>> diable_display;
};
Status FromJSON(const json::Value& v, SystemModuleSettingsRequest& r);

// ---- control results ----
struct SystemCheckUpdateResponseResult {
  std::string msg;
  bool need_update = false;
};
void to_json(json::Value& v, const SystemCheckUpdateResponseResult& r);

struct SystemCsrfTokenResponseResult {
  std::string token;
};
void to_json(json::Value& v, const SystemCsrfTokenResponseResult& r);

struct SystemModuleSettingsResponseResult {
  std::vector<std::string> diable_display;  // always written, [] when empty
};
void to_json(json::Value& v, const SystemModuleSettingsResponseResult& r);

// Stand-in until the shared envelope helper lands.
inline constexpr bool kAlwaysResult = true;
template <class R, bool kAlways = false>
struct FlatReply {
  std::string error;
  std::optional<R> result;
  std::string scope;
  std::optional<int64_t> success;
};
template <class R, bool kAlways>
void to_json(json::Value& v, const FlatReply<R, kAlways>& r);

// ---- replies: "error", "result", "scope", "success", each left out when
// empty, so a success carries only "result" ----
using SystemVersionResponse = FlatReply<sysinfo::SystemVersionResponseResult>;
using SystemTimeResponse = FlatReply<sysinfo::SystemTimeResponseResult>;
using SystemCPUStatusResponse = FlatReply<sysinfo::SystemCPUStatusResponseResult>;
using SystemCPUTemperatureResponse = FlatReply<sysinfo::SystemCPUTemperatureResponseResult>;
using SystemMemeryStatusResponse = FlatReply<sysinfo::SystemMemeryStatusResponseResult>;
using SystemStatusResponse = FlatReply<sysinfo::SystemStatusResponseResult>;
using SystemCheckUpdateResponse = FlatReply<SystemCheckUpdateResponseResult>;
using SystemCsrfTokenResponse = FlatReply<SystemCsrfTokenResponseResult>;
// The one flat reply that always writes "result".
using SystemModuleSettingsResponse = FlatReply<SystemModuleSettingsResponseResult, kAlwaysResult>;

}  // namespace tl::system
