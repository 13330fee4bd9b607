#include "ratelimit/bandix_api.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include <limits>

#include "core/read_file.h"
#include "core/text.h"
#include "json/lenient.h"
#include "json/record.h"
#include "net/address.h"
#include "pkg/app_installed.h"

namespace tl::ratelimit {
namespace {

constexpr std::array<std::string_view, 5> kRuleKeys = {"id", "mac", "time_slot", "wan_tx_rate_limit",
                                                       "wan_rx_rate_limit"};

Error Invalid() { return Error("bandix_invalid_response"); }

// The id's JSON text as it stood in the reply: a number's own digits, a
// text written back as a JSON string, anything else re-encoded.
Result<std::string> RawID(const json::Lenient& id) {
  switch (id.kind()) {
    case json::Lenient::Kind::kNull: return std::string();
    case json::Lenient::Kind::kNumber: return id.NumberText();
    case json::Lenient::Kind::kString: return json::Encode(json::Value(id.String()));
    default: return json::Encode(id.ToValue());
  }
}

// Where the rules stood in the reply, so that the raw ids can be read from
// the same list.
enum class ListAt { kBare, kRules, kData, kLimits };

Result<std::vector<BandixScheduleRule>> DecodeTyped(const json::Value& v, ListAt& at) {
  std::vector<BandixScheduleRule> rules;
  at = ListAt::kBare;
  if ((v.is_array() || v.is_null()) && json::Read(v, rules, "")) return rules;
  if (!v.is_object()) return Fail(Invalid());

  std::string status, message;
  rules.clear();
  json::ObjectReader env(v);
  env.Get("status", status).Get("rules", rules).Get("message", message);
  if (!env.status()) return Fail(Invalid());
  if (!status.empty() && status != "success") {
    return Fail("bandix_rejected: " + (message.empty() ? std::string("provider rejected request") : message));
  }
  const json::Value* data = env.Find("data");
  at = ListAt::kRules;
  if (data == nullptr || data->is_null()) return rules;
  std::vector<BandixScheduleRule> listed;
  at = ListAt::kData;
  if (data->is_array() && json::Read(*data, listed, "")) return listed;
  listed.clear();
  if (!data->is_object()) return Fail(Invalid());
  json::ObjectReader wrapped(*data);
  const json::Value* limits = wrapped.Find("limits");
  at = ListAt::kLimits;
  if (limits == nullptr || limits->is_null() || !json::Read(*limits, listed, "limits")) return Fail(Invalid());
  return listed;
}

Result<net::HttpResponse> Send(const Context& ctx, const net::HttpClient& client, net::HttpRequest req) {
  Result<net::HttpResponse> resp = client.Do(ctx, req);
  if (!resp) return Fail(Error::Wrap("bandix_unavailable", resp.error()));
  return resp;
}

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

// The rules of one MAC, in list order. A MAC that does not normalise has
// none, and neither does a rule whose MAC does not normalise.
std::vector<const BandixScheduleRule*> RulesOf(const std::vector<BandixScheduleRule>& rules, const std::string& mac) {
  std::vector<const BandixScheduleRule*> out;
  if (mac.empty()) return out;
  for (const BandixScheduleRule& r : rules) {
    if (net::NormalizeInventoryMAC(r.mac) == mac) out.push_back(&r);
  }
  return out;
}

}  // namespace

Status FromJSON(const json::Value& v, BandixTimeSlot& r) {
  json::ObjectReader in(v);
  in.Get("start", r.start).Get("end", r.end).Get("days", r.days);
  return in.status();
}

Status FromJSON(const json::Value& v, BandixScheduleRule& r) {
  json::ObjectReader in(v);
  // The id is taken as raw text from the reply (DecodeBandixRuleList);
  // here only whether there is one.
  if (const json::Value* id = in.Find("id"); id != nullptr && !id->is_null()) {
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
  ListAt at = ListAt::kBare;
  auto rules = DecodeTyped(*v, at);
  if (!rules || rules->empty()) return rules;
  // The typed decode above read every id through a double where it had a
  // fraction or an exponent; the same list read again keeps their text.
  Result<json::Lenient> raw = json::Lenient::Parse(body);
  if (!raw) return Fail(Invalid());
  json::Lenient list = *raw;
  switch (at) {
    case ListAt::kBare: break;
    case ListAt::kRules: list = raw->Get("rules"); break;
    case ListAt::kData: list = raw->Get("data"); break;
    case ListAt::kLimits: list = raw->Path({"data", "limits"}); break;
  }
  if (list.Size() != rules->size()) return Fail(Invalid());
  for (size_t i = 0; i < rules->size(); ++i) {
    auto id = RawID(list.At(i).Get("id"));
    if (!id) return Fail(id.error());
    (*rules)[i].id_json = std::move(*id);
  }
  return rules;
}

Result<std::string> bandixChangeBody(const std::string& id_json, const json::Value& fields) {
  auto rest = json::Encode(fields);
  if (!rest) return rest;
  if (id_json.empty()) return rest;
  // "id" sorts before every other key of a rule.
  if (rest->size() < 2 || rest->front() != '{') return Fail("bandix change body is not an object");
  if (*rest == "{}") return "{\"id\":" + id_json + "}";
  return "{\"id\":" + id_json + "," + rest->substr(1);
}

bandixRateLimitProvider::bandixRateLimitProvider(std::string_view base_url,
                                                 std::shared_ptr<const net::HttpClient> client,
                                                 std::shared_ptr<rateLimitRuntimeInspector> runtime)
    : endpoint(bandixScheduleEndpoint(base_url)),
      // Loopback only: no proxy of the environment applies.
      client_(client ? std::move(client)
                     : std::make_shared<const net::HttpClient>(
                           net::HttpClientOptions{.timeout = kBandixClientTimeout, .use_proxy = false})),
      runtime_(std::move(runtime)) {}

std::shared_ptr<bandixRateLimitProvider> NewBandixRateLimitProvider(std::string_view base_url,
                                                                    std::shared_ptr<const net::HttpClient> client) {
  return std::make_shared<bandixRateLimitProvider>(base_url, std::move(client),
                                                   std::make_shared<systemRateLimitRuntimeInspector>());
}

Result<std::vector<BandixScheduleRule>> bandixRateLimitProvider::rules(const Context& ctx) const {
  // One byte past the cap tells a body at the cap from a larger one without
  // ever taking in more.
  auto resp = Send(ctx, *client_, {.method = "GET", .url = endpoint, .body_limit = kBandixMaxListBody + 1});
  if (!resp) return Fail(resp.error());
  if (!IsSuccess(resp->status)) return Fail("bandix_status_" + std::to_string(resp->status));
  if (resp->body.size() > kBandixMaxListBody) return Fail("bandix_response_too_large");
  auto rules = DecodeBandixRuleList(resp->body);
  if (!rules) return rules;
  if (rules->size() > kBandixMaxRules) return Fail("bandix_rule_limit_exceeded");
  return rules;
}

Status bandixRateLimitProvider::request(const Context& ctx, const std::string& method, const std::string& body) const {
  auto resp = Send(ctx, *client_,
                   {.method = method,
                    .url = endpoint,
                    .headers = {{"Content-Type", "application/json"}},
                    .body = body,
                    .body_limit = kBandixMaxChangeBody + 1});
  if (!resp) return Fail(resp.error());
  if (resp->body.size() > kBandixMaxChangeBody) return Fail("bandix_response_too_large");
  if (!IsSuccess(resp->status)) return Fail("bandix_status_" + std::to_string(resp->status));
  // Only a reply that reads as {"status", "success", "error", "message"} of
  // the right types can refuse; anything else is taken as done.
  if (TrimSpace(resp->body).empty()) return {};
  Result<json::Value> v = json::Parse(resp->body);
  if (!v || !v->is_object()) return {};
  std::string status, error, message;
  std::optional<bool> success;
  json::ObjectReader in(*v);
  in.Get("status", status).Get("success", success).Get("error", error).Get("message", message);
  if (!in.status()) return {};
  if ((status.empty() || status == "success") && success.value_or(true)) return {};
  std::string why = !error.empty() ? error : !message.empty() ? message : "provider rejected request";
  return Fail("bandix_rejected: " + why);
}

Status bandixRateLimitProvider::Apply(const Context& ctx, rateLimitTarget target,
                                      const models::DeviceSpeedPolicy& policy) {
  // A MAC that does not normalise could only match rules whose MAC does not
  // either, and would be sent as "mac": "".
  const std::string mac = net::NormalizeInventoryMAC(target.MAC);
  if (mac.empty()) return Fail("bandix requires a stable MAC address");
  constexpr int64_t kMaxMbit = std::numeric_limits<int64_t>::max() / kBandixBytesPerMbit;
  // A negative rate means nothing to the provider, and the product below
  // must not overflow either way.
  auto out_of_range = [&](int64_t mbit) { return mbit < 0 || mbit > kMaxMbit; };
  if (policy.enabled && (out_of_range(policy.upload_speed) || out_of_range(policy.download_speed))) {
    return Fail("bandix rate limit is out of range");
  }
  auto all = rules(ctx);
  if (!all) return Fail(all.error());
  std::vector<const BandixScheduleRule*> own = RulesOf(*all, mac);

  // Every further rule of the MAC goes, so that none keeps an old rate.
  auto remove_from = [&](size_t first) -> Status {
    for (size_t i = first; i < own.size(); ++i) {
      auto body = bandixChangeBody(own[i]->id_json, json::Value::object());
      if (!body) return Fail(body.error());
      if (Status st = request(ctx, "DELETE", *body); !st) return st;
    }
    return {};
  };
  if (!policy.enabled) return remove_from(0);

  // Keys in sorted order at every level.
  json::Value fields = json::Value::object();
  fields["mac"] = mac;
  json::Value slot = json::Value::object();
  slot["days"] = json::Value::array({1, 2, 3, 4, 5, 6, 7});
  slot["end"] = "23:59";
  slot["start"] = "00:00";
  fields["time_slot"] = std::move(slot);
  fields["wan_rx_rate_limit"] = policy.download_speed * kBandixBytesPerMbit;
  fields["wan_tx_rate_limit"] = policy.upload_speed * kBandixBytesPerMbit;
  if (own.empty()) {
    auto body = bandixChangeBody("", fields);
    if (!body) return Fail(body.error());
    return request(ctx, "POST", *body);
  }
  auto body = bandixChangeBody(own.front()->id_json, fields);
  if (!body) return Fail(body.error());
  if (Status st = request(ctx, "PUT", *body); !st) return st;
  return remove_from(1);
}

int64_t bandixMbitCeil(int64_t bytes_per_second) {
  if (bytes_per_second <= 0) return 0;
  // Quotient plus one: adding the divisor first would overflow near the top.
  return bytes_per_second / kBandixBytesPerMbit + (bytes_per_second % kBandixBytesPerMbit != 0 ? 1 : 0);
}

Result<rateLimitProviderObservation> bandixRateLimitProvider::Inspect(const Context& ctx, rateLimitTarget target) {
  auto all = rules(ctx);
  if (!all) return Fail(all.error());
  rateLimitProviderObservation obs;
  std::vector<const BandixScheduleRule*> own = RulesOf(*all, net::NormalizeInventoryMAC(target.MAC));
  if (!own.empty()) {
    // The time slot is not looked at: a weekday-only rule reads as a
    // permanent limit.
    obs.Policy = {.enabled = true,
                  .upload_speed = bandixMbitCeil(own.front()->upload_bytes),
                  .download_speed = bandixMbitCeil(own.front()->download_bytes)};
    obs.Configured = obs.Loaded = obs.Verified = true;
  }
  if (runtime_) {
    if (auto offload = runtime_->Offload(ctx)) obs.Offload = *offload;
  }
  return obs;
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
  Context bounded = Context::WithTimeout(ctx, kBandixAvailabilityTimeout);
  if (!bandixRateLimitProvider(defaultBandixBaseURL(env), nullptr, nullptr).rules(bounded)) {
    return {true, false, "engine_unavailable"};
  }
  return {true, true, ""};
}

}  // namespace tl::ratelimit
