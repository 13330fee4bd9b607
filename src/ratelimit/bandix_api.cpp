#include "ratelimit/bandix_api.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/read_file.h"
#include "core/text.h"
#include "json/record.h"
#include "pkg/app_installed.h"

namespace tl::ratelimit {
namespace {

constexpr std::array<std::string_view, 5> kRuleKeys = {"id", "mac", "time_slot", "wan_tx_rate_limit",
                                                       "wan_rx_rate_limit"};

Error Invalid() { return Error("bandix_invalid_response"); }

}  // namespace

Status FromJSON(const json::Value& v, BandixTimeSlot& r) {
  json::ObjectReader in(v);
  in.Get("start", r.start).Get("end", r.end).Get("days", r.days);
  return in.status();
}

Status FromJSON(const json::Value& v, BandixScheduleRule& r) {
  json::ObjectReader in(v);
  if (const json::Value* id = in.Find("id"); id != nullptr && !id->is_null()) {
    // Sent back as it came: a number stays a number, a text a text.
    auto text = json::Encode(*id);
    if (!text) return Fail(text.error());
    r.id_json = std::move(*text);
  }
  in.Get("mac", r.mac).Get("time_slot", r.time_slot).Get("wan_tx_rate_limit", r.upload_bytes);
  in.Get("wan_rx_rate_limit", r.download_bytes);
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (std::find(kRuleKeys.begin(), kRuleKeys.end(), it.key()) == kRuleKeys.end()) {
        r.unknown_fields.push_back(it.key());
      }
    }
    std::sort(r.unknown_fields.begin(), r.unknown_fields.end());
  }
  return in.status();
}

std::string defaultBandixBaseURL(const ProviderEnv& env) {
  std::string port = "8686";
  if (auto text = ReadFile(env.root + "/etc/config/bandix", {.max_bytes = 1 << 20})) {
    (void)ScanLines(*text, [&](std::string_view line) {
      std::vector<std::string_view> f = SplitFields(line);
      if (f.size() < 3 || f[0] != "option" || f[1] != "port") return;
      std::string_view offer = f[2];
      while (!offer.empty() && (offer.front() == '\'' || offer.front() == '"')) offer.remove_prefix(1);
      while (!offer.empty() && (offer.back() == '\'' || offer.back() == '"')) offer.remove_suffix(1);
      std::optional<int64_t> n = ParseDecimalInt64(offer);
      if (n && *n >= 1 && *n <= 65535) port = offer;
    }, kNoLineLimit);
  }
  return "http://127.0.0.1:" + port;
}

std::string bandixScheduleEndpoint(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/api/traffic/limits/schedule";
}

Result<std::vector<BandixScheduleRule>> DecodeBandixRuleList(std::string_view body) {
  Result<json::Value> v = json::Parse(body);
  if (!v) return Fail(Invalid());
  std::vector<BandixScheduleRule> rules;
  if ((v->is_array() || v->is_null()) && json::Read(*v, rules, "")) return rules;
  if (!v->is_object()) return Fail(Invalid());

  std::string status, message;
  rules.clear();
  json::ObjectReader env(*v);
  env.Get("status", status).Get("rules", rules).Get("message", message);
  if (!env.status()) return Fail(Invalid());
  if (!status.empty() && status != "success") {
    return Fail("bandix_rejected: " + (message.empty() ? std::string("provider rejected request") : message));
  }
  const json::Value* data = env.Find("data");
  if (data == nullptr || data->is_null()) return rules;
  std::vector<BandixScheduleRule> listed;
  if (data->is_array() && json::Read(*data, listed, "")) return listed;
  listed.clear();
  if (!data->is_object()) return Fail(Invalid());
  json::ObjectReader wrapped(*data);
  const json::Value* limits = wrapped.Find("limits");
  if (limits == nullptr || limits->is_null() || !json::Read(*limits, listed, "limits")) return Fail(Invalid());
  return listed;
}

Result<std::vector<BandixScheduleRule>> ListBandixScheduleRules(const Context& ctx, const net::HttpClient& client,
                                                                const std::string& endpoint) {
  net::HttpRequest req{.method = "GET", .url = endpoint, .body_limit = kBandixMaxListBody + 1};
  Result<net::HttpResponse> resp = client.Do(ctx, req);
  if (!resp) return Fail(Error::Wrap("bandix_unavailable", resp.error()));
  if (resp->status < 200 || resp->status > 299) return Fail("bandix_status_" + std::to_string(resp->status));
  if (resp->body.size() > kBandixMaxListBody) return Fail("bandix_response_too_large");
  auto rules = DecodeBandixRuleList(resp->body);
  if (!rules) return rules;
  if (rules->size() > kBandixMaxRules) return Fail("bandix_rule_limit_exceeded");
  return rules;
}

bool bandixKernelSupported(const std::string& path) {
  auto text = ReadFile(path, {.max_bytes = 4096});
  if (!text) return false;
  std::string_view release = TrimSpace(*text);
  std::optional<int64_t> major = ParseDecimalInt64(release.substr(0, release.find('.')));
  return major && *major >= 6;
}

ProviderCheck bandixProviderCapability(const ProviderEnv& env) {
  bool installed = pkg::CheckAppIsInstalled("bandix", env.root) || pkg::CheckAppIsInstalled("luci-app-bandix", env.root);
  bool supported = bandixKernelSupported(env.root + "/proc/sys/kernel/osrelease");
  if (!installed) return {false, supported, "dependency_not_installed"};
  if (!supported) return {true, false, "kernel_not_supported"};
  return {true, true, ""};
}

ProviderCheck bandixProviderAvailability(const Context& ctx, const ProviderEnv& env) {
  ProviderCheck cap = bandixProviderCapability(env);
  if (!cap.installed || !cap.available) return {cap.installed, false, cap.reason};
  // Loopback only: no proxy of the environment applies.
  net::HttpClient client({.timeout = kBandixClientTimeout, .use_proxy = false});
  Context bounded = Context::WithTimeout(ctx, kBandixAvailabilityTimeout);
  if (!ListBandixScheduleRules(bounded, client, bandixScheduleEndpoint(defaultBandixBaseURL(env)))) {
    return {true, false, "engine_unavailable"};
  }
  return {true, true, ""};
}

}  // namespace tl::ratelimit
