// The native rate-limit daemon (tessalune-netpolicy, REST JSON on
// 127.0.0.1:8765) as a rate-limit provider: its wire records, one exchange
// with the envelope rules, the compatibility probe, the policy snapshot, the
// three-step write (plan, apply, verify), and whether the daemon can be used
// here.
//
//   auto native = ratelimit::NewNativeRateLimitProvider(ratelimit::kNativeBaseURL);
//   if (Status s = native->probe(ctx); !s) reason = s.error().text();  // "netpolicy_unavailable: ..."
//   Status s = native->Apply(ctx, {.MAC = "aa:bb:cc:dd:ee:01"}, {.enabled = true, .upload_speed = 10,
//                                                             .download_speed = 50});
//
// The provider takes no lock and may serve several requests at once: the
// daemon's "expectedRevision" check is what serialises writers, and a stale
// write fails with the daemon's own code (nothing is retried).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "json/lenient.h"
#include "net/http_client.h"
#include "ratelimit/eqos_provider.h"
#include "ratelimit/provider_env.h"
#include "ratelimit/rate_limit.h"

namespace tl::ratelimit {

inline constexpr std::chrono::seconds kNativeClientTimeout{3};
inline constexpr size_t kNativeMaxBody = 1048576;
// Policies in one snapshot, and in one mutation built by Apply.
inline constexpr size_t kNativeMaxPolicies = 1024;

// The daemon's program files; either one counts as installed.
inline constexpr const char* kNativeProgramPaths[] = {"/opt/tessalune-netpolicy/current/tessalune-netpolicy",
                                                      "/usr/bin/tessalune-netpolicy"};

struct NativeOwner {
  std::string product;
  std::string instance;
  bool operator==(const NativeOwner&) const = default;
};
// This system, as the owner of the policies it writes.
inline const NativeOwner kNativeOwner{"tessalune", "local-router"};

struct NativeDevice {
  std::string kind;  // this system writes "mac"
  std::string value;  // and the upper-case colon MAC
  bool operator==(const NativeDevice&) const = default;
};

struct NativeRateLimit {
  bool enabled = false;
  int64_t uploadBitsPerSecond = 0;
  int64_t downloadBitsPerSecond = 0;
  bool operator==(const NativeRateLimit&) const = default;
};

// One stored policy. "rateLimit" and "quota" are optional so that "none"
// stays apart from "empty"; the quota is opaque to this system and kept as
// its JSON text exactly as the daemon sent it (a null quota is none).
struct NativePolicy {
  std::string id;
  NativeOwner owner;
  NativeDevice device;
  std::optional<NativeRateLimit> rateLimit;
  std::optional<std::string> quota;
  std::string state;  // "loaded", "effective", or anything else
  bool operator==(const NativePolicy&) const = default;
};

// Revisions are unsigned 64-bit and never pass through a double.
struct NativeSnapshot {
  int64_t schemaVersion = 0;
  uint64_t revision = 0;
  std::vector<NativePolicy> policies;
  bool operator==(const NativeSnapshot&) const = default;
};

// A policy as written: no id, owner or state.
struct NativePolicyInput {
  NativeDevice device;
  std::optional<NativeRateLimit> rateLimit;
  std::optional<std::string> quota;
  bool operator==(const NativePolicyInput&) const = default;
};

struct NativeMutation {
  uint64_t expectedRevision = 0;
  std::string idempotencyKey;
  NativeOwner owner;
  std::vector<NativePolicyInput> policies;
};

struct NativeChange {
  std::string kind;
  NativeDevice device;
};

// "changes" and "warnings" keep whether the reply had them (a plan needs
// both); each warning is kept as its JSON text.
struct NativePlan {
  std::string id;
  uint64_t baseRevision = 0;
  uint64_t nextRevision = 0;
  std::optional<std::vector<NativeChange>> changes;
  std::optional<std::vector<std::string>> warnings;
};

// Decoding out of a reply's "data" (false: not the record), and the
// records' JSON texts, keys in wire order, optional members left out.
bool DecodeNativeSnapshot(const json::Lenient& v, NativeSnapshot& out);
bool DecodeNativePlan(const json::Lenient& v, NativePlan& out);
std::string EncodeNativeMutation(const NativeMutation& m);
std::string EncodeNativePlan(const NativePlan& p);
std::string EncodeNativeSnapshot(const NativeSnapshot& s);

// What a write left: the apply step's snapshot when that step succeeded
// (also when verify then failed, so that a caller can compensate from its
// revision), and the outcome.
struct NativeWriteResult {
  std::optional<NativeSnapshot> applied;
  Status status;
};

class nativeRateLimitProvider final : public RateLimitProvider {
 public:
  // The base loses every trailing "/". client null: one with a 3 s time-out
  // per request (the context shortens it) and no proxy. offload null: the
  // offload state is "unknown". now: the clock of the idempotency keys.
  nativeRateLimitProvider(std::string base_url, std::shared_ptr<const net::HttpClient> client,
                          std::shared_ptr<rateLimitRuntimeInspector> offload, Clock now = {});

  // One exchange: `body` (when given) as JSON, "Content-Type:
  // application/json" on every request. Success needs a 2xx status and the
  // envelope's "status" "success"; then the "data" value (required when
  // `want_data`). Errors: "netpolicy_unavailable: <cause>",
  // "netpolicy_response_too_large", "netpolicy_invalid_response" (no
  // envelope, whatever the status), "netpolicy_<code>: <message>",
  // "netpolicy_status_<status>".
  Result<json::Lenient> call(const Context& ctx, std::string_view method, std::string_view path,
                             const std::optional<std::string>& body, bool want_data) const;

  // Capabilities (product "tessalune-netpolicy", interface "1", engine
  // "tessalune-native", else "netpolicy_incompatible_interface"), then health
  // ("healthy", else "netpolicy_unhealthy: <state>").
  Status probe(const Context& ctx) const;
  // All policies; more than 1024 is "netpolicy_response_capacity_exceeded".
  Result<NativeSnapshot> snapshot(const Context& ctx) const;
  // Plan (needs "changes" and "warnings" lists, else
  // "netpolicy_incompatible_plan"), apply, verify of the applied snapshot
  // ("netpolicy_verification_failed: <cause>"). Plan and apply errors are
  // passed on as they are. Nothing is undone after a failed verify.
  NativeWriteResult write(const Context& ctx, const NativeMutation& m) const;
  // This system's policies become exactly `inputs`, written against the
  // revision of `current` with the given key (no capacity check).
  NativeWriteResult replaceOwned(const Context& ctx, const NativeSnapshot& current,
                                 const std::vector<NativePolicyInput>& inputs, const std::string& key) const;
  // This system's policies of the snapshot, in order, as stored.
  static std::vector<NativePolicyInput> ownedInputs(const NativeSnapshot& s);

  // Probe, snapshot, then every own policy of the target's MAC gets the new
  // rate limit (or loses it, and is left out when it has no quota either);
  // other own policies are sent unchanged, other owners' not at all.
  // Refused before any request: a MAC that does not normalise, a rate past
  // 64 bits; before the write: more than 1024 policies.
  Status Apply(const Context& ctx, rateLimitTarget target, const models::DeviceSpeedPolicy& policy) override;
  std::string IdentityKind() const override { return "mac"; }
  // The first own policy of the target's MAC: configured, loaded when
  // "loaded" or "effective", verified when "effective"; an enabled rate limit
  // as whole Mbit/s rounded up.
  Result<rateLimitProviderObservation> Inspect(const Context& ctx, rateLimitTarget target) override;
  std::string Name() const override { return kProviderNative; }
  bool SupportsIPv6() const override { return true; }

  // "tessalune-<ns since 1970>-<MAC without ':'>".
  std::string idempotencyKey(std::string_view mac) const;

 private:
  std::string base_url_;
  std::shared_ptr<const net::HttpClient> client_;
  std::shared_ptr<rateLimitRuntimeInspector> offload_;
  Clock now_;
};

// The system's provider on base_url: the default client and the system
// runtime inspector.
std::shared_ptr<nativeRateLimitProvider> NewNativeRateLimitProvider(std::string base_url);

// Bits per second as whole Mbit/s, rounded up; 0 for 0 or less.
int64_t nativeMbitCeil(int64_t bits_per_second);

// Probes the daemon with the caller's context: (true, true, "") when it
// answers, whether or not its program file exists; otherwise installed is
// whether a program file exists and the reason "interface_not_supported"
// (an incompatible daemon), "engine_unavailable" (present, not answering)
// or "dependency_not_installed".
ProviderCheck nativeProviderCapability(const Context& ctx, const ProviderEnv& env = {});

}  // namespace tl::ratelimit
