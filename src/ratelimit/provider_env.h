// What the rate-limit provider checks look at on the router, and the answer
// every check gives. The router passes a default ProviderEnv; tests point it
// at a directory and a loopback peer of their own.
//
//   ratelimit::ProviderCheck c = ratelimit::nativeProviderCapability(ctx);
//   if (!c.available) reason = c.reason;  // "engine_unavailable" ...
#pragma once

#include <string>

namespace tl::ratelimit {

inline constexpr const char* kProviderEqos = "eqos";
inline constexpr const char* kProviderBandix = "bandix";
inline constexpr const char* kProviderNative = "tessalune-native";

// The native daemon's REST interface.
inline constexpr const char* kNativeBaseURL = "http://127.0.0.1:8765";

struct ProviderEnv {
  // Prefix of every router path read (package records, the kernel release,
  // /etc/config/bandix, the daemon's program files); "" on the router.
  std::string root;
  std::string native_base_url = kNativeBaseURL;
};

// (installed, available, reason) of one provider; for the bandix capability
// check "available" is "the kernel supports it".
struct ProviderCheck {
  bool installed = false;
  bool available = false;
  std::string reason;  // "dependency_not_installed", "kernel_not_supported", "engine_unavailable", ...
  bool operator==(const ProviderCheck&) const = default;
};

}  // namespace tl::ratelimit
