// The rate-limit settings module's records and its interface: the provider
// of per-device limits, the global speed-limit switch and its bandwidths,
// planned and applied as one journalled task ("rate_limit_settings").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/staged_apply.h"

namespace tl::ratelimit {

// "enabled", "uploadSpeed", "downloadSpeed", "provider" ("eqos", "bandix"
// or "tessalune-native"), every key always written.
struct RateLimitSettings {
  bool enabled = false;
  int64_t uploadSpeed = 0;
  int64_t downloadSpeed = 0;
  std::string provider;
  bool operator==(const RateLimitSettings&) const = default;
};
void to_json(json::Value& v, const RateLimitSettings& r);
Status FromJSON(const json::Value& v, RateLimitSettings& r);

// "settings" (required: absent is refused), "expectedVersion" and
// "idempotencyKey" (left out when empty). An empty expected version skips
// the version check; an empty idempotency key gives an untracked journal
// entry.
struct RateLimitSettingsRequest {
  std::optional<RateLimitSettings> settings;
  std::string expectedVersion;
  std::string idempotencyKey;
};
void to_json(json::Value& v, const RateLimitSettingsRequest& r);
Status FromJSON(const json::Value& v, RateLimitSettingsRequest& r);

// Keys in this order: "current", "desired" (left out when absent),
// "changes", "reloadServices" (always written; null when never set, as in a
// decode-failure reply), "version", "rollbackPoint", "canApply" (always
// written), "changed" (left out when false), "error", "transaction" (left
// out when absent).
struct RateLimitSettingsResult {
  std::optional<RateLimitSettings> current;
  std::optional<RateLimitSettings> desired;
  std::optional<std::vector<models::PolicyPlanChange>> changes;
  std::optional<std::vector<std::string>> reloadServices;
  std::string version;
  std::string rollbackPoint;
  bool canApply = false;
  bool changed = false;
  std::optional<models::DevicePolicyError> error;
  std::optional<models::TaskTransaction> transaction;
};
void to_json(json::Value& v, const RateLimitSettingsResult& r);
using RateLimitSettingsResponse = json::ResultReply<RateLimitSettingsResult>;

class RateLimitSettingsModule {
 public:
  virtual ~RateLimitSettingsModule() = default;
  // Checks the request against the settings in force; never writes, takes
  // no lock. Refusals come as the result's "error".
  virtual Result<RateLimitSettingsResponse> Plan(const Context& ctx, const RateLimitSettingsRequest& req) = 0;
  // Plans again, then applies and verifies the settings under the journal,
  // restoring them on failure. Refusals and failures come as the result's
  // "error"; an error means the module could not run.
  virtual Result<RateLimitSettingsResponse> Apply(const Context& ctx, const RateLimitSettingsRequest& req) = 0;
};

}  // namespace tl::ratelimit
