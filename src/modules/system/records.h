// The system area's request and result records. The information results
// (version, time, CPU, memory, status) are sysinfo's, shared with the
// display feeds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/json.h"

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

}  // namespace tl::system
