// The bandix traffic monitor as a rate-limit provider's back end: whether
// it can be used here (package installed, kernel recent enough, API
// answering) and the listing of its schedule limits over its local HTTP API.
//
//   ratelimit::ProviderCheck c = ratelimit::bandixProviderAvailability(ctx);
//   auto rules = ratelimit::ListBandixScheduleRules(ctx, client, ratelimit::bandixScheduleEndpoint(
//                                                                     ratelimit::defaultBandixBaseURL()));
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/json.h"
#include "net/http_client.h"
#include "ratelimit/provider_env.h"

namespace tl::ratelimit {

// Whole-request time-out of the provider's client, and the cap of one
// availability check (on top of it).
inline constexpr std::chrono::seconds kBandixClientTimeout{3};
inline constexpr std::chrono::milliseconds kBandixAvailabilityTimeout{500};
// A rule list larger than this is not a list bandix sends.
inline constexpr size_t kBandixMaxListBody = 1048576;
inline constexpr size_t kBandixMaxRules = 512;

struct BandixTimeSlot {
  std::string start;  // "HH:MM"
  std::string end;
  std::vector<int64_t> days;  // 1..7
};

// One schedule limit as the API lists it.
struct BandixScheduleRule {
  std::string id_json;  // the "id" value's JSON text as sent (number or text), "" when absent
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

// All schedule rules, in the API's order. Errors: "bandix_unavailable: <cause>",
// "bandix_status_<code>", "bandix_response_too_large", "bandix_invalid_response",
// "bandix_rejected: <message>", "bandix_rule_limit_exceeded".
Result<std::vector<BandixScheduleRule>> ListBandixScheduleRules(const Context& ctx, const net::HttpClient& client,
                                                                const std::string& endpoint);
// The rule list out of a reply body: a bare list, or an envelope with
// "status", "rules", "data" (a list or {"limits": [...]}) and "message".
Result<std::vector<BandixScheduleRule>> DecodeBandixRuleList(std::string_view body);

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
