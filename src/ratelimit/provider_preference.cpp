/*
 * Decides which rate-limit provider is in force from a one-word preference file, falling back to
 * eqos whenever the file is missing, unreadable or holds any other word.
 */
#include "ratelimit/provider_preference.h"

#include "core/read_file.h"
#include "core/text.h"
#include "ratelimit/bandix_api.h"

namespace tl::ratelimit {

std::string readRateLimitProviderPreference(const std::string& path) {
  // The file holds one word; anything large is not a preference.
  auto text = ReadFile(path, {.max_bytes = 4096});
  if (!text) return kProviderEqos;
  std::string_view word = TrimSpace(*text);
  if (word == kProviderBandix || word == kProviderNative) return std::string(word);
  return kProviderEqos;
}

std::string effectiveRateLimitProvider(const std::string& path, const ProviderEnv& env) {
  std::string preferred = readRateLimitProviderPreference(path);
  // The native provider is chosen without checking the daemon; bandix needs its capability check
  // to pass.
  if (preferred == kProviderNative) return preferred;
  if (preferred == kProviderBandix) {
    ProviderCheck c = bandixProviderCapability(env);
    if (c.installed && c.available) return preferred;
  }
  return kProviderEqos;
}

}  // namespace tl::ratelimit
