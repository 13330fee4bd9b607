// The native rate-limit daemon's REST JSON interface (tessalune-netpolicy on
// 127.0.0.1:8765): one exchange with its envelope rules, the compatibility
// probe, and whether the daemon can be used here.
//
//   ratelimit::NativeApiClient api(ratelimit::kNativeBaseURL);
//   if (Status s = api.Probe(ctx); !s) reason = s.error().text();  // "netpolicy_unavailable: ..."
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "json/json.h"
#include "net/http_client.h"
#include "ratelimit/provider_env.h"

namespace tl::ratelimit {

inline constexpr std::chrono::seconds kNativeClientTimeout{3};
inline constexpr size_t kNativeMaxBody = 1048576;

// The daemon's program files; either one counts as installed.
inline constexpr const char* kNativeProgramPaths[] = {"/opt/tessalune-netpolicy/current/tessalune-netpolicy",
                                                      "/usr/bin/tessalune-netpolicy"};

class NativeApiClient {
 public:
  // The base loses its trailing "/"; no client: one with a 3 s time-out
  // per request, no proxy (the daemon is on loopback).
  explicit NativeApiClient(std::string base_url, std::shared_ptr<const net::HttpClient> client = nullptr);

  // One exchange: `body` (when given) as JSON, "Content-Type:
  // application/json" on every request. Success needs a 2xx status and the
  // envelope's "status" "success"; then the "data" value (required when
  // `want_data`, else null). Errors: "netpolicy_unavailable: <cause>",
  // "netpolicy_response_too_large", "netpolicy_invalid_response" (no
  // envelope, whatever the status), "netpolicy_<code>: <message>",
  // "netpolicy_status_<status>".
  Result<json::Value> Call(const Context& ctx, std::string_view method, std::string_view path,
                           const std::optional<json::Value>& body, bool want_data) const;

  // Capabilities (product "tessalune-netpolicy", interface "1", engine
  // "tessalune-native", else "netpolicy_incompatible_interface"), then health
  // ("healthy", else "netpolicy_unhealthy: <state>").
  Status Probe(const Context& ctx) const;

 private:
  std::string base_url_;
  std::shared_ptr<const net::HttpClient> client_;
};

// Probes the daemon with the caller's context: (true, true, "") when it
// answers, whether or not its program file exists; otherwise installed is
// whether a program file exists and the reason "interface_not_supported"
// (an incompatible daemon), "engine_unavailable" (present, not answering)
// or "dependency_not_installed".
ProviderCheck nativeProviderCapability(const Context& ctx, const ProviderEnv& env = {});

}  // namespace tl::ratelimit
