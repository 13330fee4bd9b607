// The rate-limit settings module's records and its interface: the global
// speed-limit switch, its bandwidths and its provider, applied as one
// journalled task. Only what the first-generation switch writes and reads is
// here so far; the module itself fills in the rest of its reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "models/staged_apply.h"

namespace tl::ratelimit {

// "enabled", "uploadSpeed", "downloadSpeed", "provider" ("eqos", "bandix"
// or "tessalune-native").
struct RateLimitSettings {
  bool enabled = false;
  int64_t uploadSpeed = 0;
  int64_t downloadSpeed = 0;
  std::string provider;
  bool operator==(const RateLimitSettings&) const = default;
};

// An empty expected version skips the version check; an empty idempotency
// key gives an untracked journal entry.
struct RateLimitSettingsRequest {
  RateLimitSettings settings;
  std::string expectedVersion;
  std::string idempotencyKey;
};

// A refusal or failure of the module is its "error".
struct RateLimitSettingsResult {
  std::optional<models::DevicePolicyError> error;
};
using RateLimitSettingsResponse = json::ResultReply<RateLimitSettingsResult>;

class RateLimitSettingsModule {
 public:
  virtual ~RateLimitSettingsModule() = default;
  // Plans again, then applies and verifies the settings. Refusals come as
  // the result's "error"; an error means the module could not run.
  virtual Result<RateLimitSettingsResponse> Apply(const Context& ctx, const RateLimitSettingsRequest& req) = 0;
};

}  // namespace tl::ratelimit
