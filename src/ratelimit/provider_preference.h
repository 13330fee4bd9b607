// Which rate-limit provider is in force: the one-word preference file,
// checked against what the router has. Read on every call, so a change of
// the file takes effect at the next one.
//
//   std::string p = ratelimit::effectiveRateLimitProvider(ratelimit::kRateLimitProviderFile);
#pragma once

#include <string>

#include "ratelimit/provider_env.h"

namespace tl::ratelimit {

inline constexpr const char* kRateLimitProviderFile = "/etc/tessalune/rate-limit-provider";

// The trimmed file content when it is exactly "bandix" or
// "tessalune-native", else "eqos" (also for a missing or unreadable file).
std::string readRateLimitProviderPreference(const std::string& path);

// "tessalune-native" whenever preferred (the daemon's state plays no part);
// "bandix" when preferred and bandixProviderCapability reports the package
// installed and the kernel supported; "eqos" otherwise. No HTTP; never fails.
std::string effectiveRateLimitProvider(const std::string& path, const ProviderEnv& env = {});

}  // namespace tl::ratelimit
