// The bandix traffic monitor as a rate-limit provider: whether it can be used
// here (package installed, kernel recent enough, API answering), and the
// provider that keeps one schedule limit per device MAC over its local HTTP
// API.
//
//   ratelimit::ProviderCheck c = ratelimit::bandixProviderAvailability(ctx);
//   auto bandix = ratelimit::NewBandixRateLimitProvider(ratelimit::defaultBandixBaseURL());
//   Status s = bandix->Apply(ctx, {.MAC = "aa:bb:cc:dd:ee:01"}, {.enabled = true, .upload_speed = 10,
//                                                             .download_speed = 50});
//
// The provider takes no lock: two concurrent applies for one MAC may both
// add a rule, so callers serialise them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/json.h"
#include "net/http_client.h"
#include "ratelimit/eqos_provider.h"
#include "ratelimit/provider_env.h"
#include "ratelimit/rate_limit.h"

namespace tl::ratelimit {

// Whole-request time-out of the provider's client, and the cap of one
// availability check (on top of it).
inline constexpr std::chrono::seconds kBandixClientTimeout{3};
inline constexpr std::chrono::milliseconds kBandixAvailabilityTimeout{500};
// A rule list larger than this is not a list bandix sends.
inline constexpr size_t kBandixMaxListBody = 1048576;
inline constexpr size_t kBandixMaxRules = 512;
// The reply to a change is a short status.
inline constexpr size_t kBandixMaxChangeBody = 65536;
// One Mbit/s in the API's bytes per second.
inline constexpr int64_t kBandixBytesPerMbit = 125000;

struct BandixTimeSlot {
  std::string start;  // "HH:MM"
  std::string end;
  std::vector<int64_t> days;  // 1..7
};

// One schedule limit as the API lists it.
struct BandixScheduleRule {
  // The "id" value's JSON text exactly as sent ("7.0" stays "7.0", a text
  // stays a quoted text), so that it goes back unchanged; "" when absent.
  std::string id_json;
  std::string mac;
  BandixTimeSlot time_slot;
  int64_t upload_bytes = 0;    // "wan_tx_rate_limit", bytes per second
  int64_t download_bytes = 0;  // "wan_rx_rate_limit"
  // Keys of the rule object other than the five above, sorted.
  std::vector<std::string> unknown_fields;
};
Status FromJSON(const json::Value& v, BandixTimeSlot& r);
Status FromJSON(const json::Value& v, BandixScheduleRule& r);

// "http://127.0.0.1:" + the last valid "option port" of /etc/config/bandix
// (read as plain text: any section, quotes removed, 1..65535, the text kept),
// "8686" when none or the file cannot be read.
std::string defaultBandixBaseURL(const ProviderEnv& env = {});
// The base without trailing "/" + "/api/traffic/limits/schedule".
std::string bandixScheduleEndpoint(std::string_view base_url);

// The rule list out of a reply body: a bare list, or an envelope with
// "status", "rules", "data" (a list or {"limits": [...]}) and "message".
// Errors "bandix_invalid_response", "bandix_rejected: <message>".
Result<std::vector<BandixScheduleRule>> DecodeBandixRuleList(std::string_view body);

// The body of a change: `fields` (an object, encoded with its keys in their
// order) with "id": id_json spliced in first when id_json is not empty. The
// id is spliced as text because re-encoding a parsed number can change it
// (7.0, 1e2, integers past 2^53).
Result<std::string> bandixChangeBody(const std::string& id_json, const json::Value& fields);

class bandixRateLimitProvider final : public RateLimitProvider {
 public:
  // client null: one with kBandixClientTimeout for the whole request and no
  // proxy. runtime null: offload is "unknown".
  bandixRateLimitProvider(std::string_view base_url, std::shared_ptr<const net::HttpClient> client,
                          std::shared_ptr<rateLimitRuntimeInspector> runtime);

  // All schedule rules, in the API's order. Errors: "bandix_unavailable: <cause>",
  // "bandix_status_<code>" (before the size), "bandix_response_too_large",
  // "bandix_invalid_response", "bandix_rejected: <message>",
  // "bandix_rule_limit_exceeded".
  Result<std::vector<BandixScheduleRule>> rules(const Context& ctx) const;
  // One change sent with "Content-Type: application/json". Errors:
  // "bandix_unavailable: <cause>", "bandix_response_too_large" (before the
  // status), "bandix_status_<code>", "bandix_rejected: <error|message>". A
  // blank or unreadable reply body is a success.
  Status request(const Context& ctx, const std::string& method, const std::string& body) const;

  // Leaves the MAC with exactly one rule for the whole week at speed x
  // 125000 bytes/s (a PUT of its first rule, a DELETE of each further one,
  // a POST when it has none), or with none when disabled (a DELETE each).
  // Refused before any request: a MAC that does not normalise ("bandix
  // requires a stable MAC address") and a rate past 64 bits ("bandix rate
  // limit is out of range"). The first failed request ends the apply and is
  // returned; the requests before it stay done. Nothing is retried.
  Status Apply(const Context& ctx, rateLimitTarget target, const models::DeviceSpeedPolicy& policy) override;
  std::string IdentityKind() const override { return "mac"; }
  // The first rule of the MAC, whatever its time slot, as an enabled limit
  // rounded up to whole Mbit/s (configured, loaded and verified); without
  // one a disabled 0/0. A listing error is returned.
  Result<rateLimitProviderObservation> Inspect(const Context& ctx, rateLimitTarget target) override;
  std::string Name() const override { return "bandix"; }
  bool SupportsIPv6() const override { return true; }

  const std::string endpoint;

 private:
  const std::shared_ptr<const net::HttpClient> client_;
  const std::shared_ptr<rateLimitRuntimeInspector> runtime_;
};

// The system's provider on base_url: the given client (or the default one)
// and the system runtime inspector.
std::shared_ptr<bandixRateLimitProvider> NewBandixRateLimitProvider(
    std::string_view base_url, std::shared_ptr<const net::HttpClient> client = nullptr);

// Bytes per second of the API as whole Mbit/s, rounded up; 0 for 0 or less.
int64_t bandixMbitCeil(int64_t bytes_per_second);

// Whether the kernel release in `path` (trimmed, text before the first ".")
// is a number of 6 or more.
bool bandixKernelSupported(const std::string& path);
// installed: package "bandix" or "luci-app-bandix"; available: the kernel is
// supported. Reasons "dependency_not_installed", "kernel_not_supported".
ProviderCheck bandixProviderCapability(const ProviderEnv& env = {});
// The capability, then the rule list within 500 ms: (true, false,
// "engine_unavailable") on any error, else (true, true, "").
ProviderCheck bandixProviderAvailability(const Context& ctx, const ProviderEnv& env = {});

}  // namespace tl::ratelimit
