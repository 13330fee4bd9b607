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

// ---- replies: "error", "result", "scope", "success", each left out when
// empty, so a success carries only "result" ----
using SystemVersionResponse = json::FlatReply<sysinfo::SystemVersionResponseResult>;
using SystemTimeResponse = json::FlatReply<sysinfo::SystemTimeResponseResult>;
using SystemCPUStatusResponse = json::FlatReply<sysinfo::SystemCPUStatusResponseResult>;
using SystemCPUTemperatureResponse = json::FlatReply<sysinfo::SystemCPUTemperatureResponseResult>;
using SystemMemeryStatusResponse = json::FlatReply<sysinfo::SystemMemeryStatusResponseResult>;
using SystemStatusResponse = json::FlatReply<sysinfo::SystemStatusResponseResult>;
using SystemCheckUpdateResponse = json::FlatReply<SystemCheckUpdateResponseResult>;
using SystemCsrfTokenResponse = json::FlatReply<SystemCsrfTokenResponseResult>;
// The one flat reply that always writes "result".
using SystemModuleSettingsResponse = json::FlatReply<SystemModuleSettingsResponseResult, json::ResultKey::kAlways>;

}  // namespace tl::system
