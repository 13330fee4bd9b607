#include "ratelimit/native_api.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "json/record.h"

namespace tl::ratelimit {
namespace {

Error Invalid() { return Error("netpolicy_invalid_response"); }

// The "data" of a probe reply as a record of text members; a value that is
// neither an object nor null does not decode.
template <class Fill>
Status DecodeData(const json::Value& data, Fill fill) {
  if (!data.is_object() && !data.is_null()) return Fail(Invalid());
  json::ObjectReader in(data);
  fill(in);
  if (!in.status()) return Fail(Invalid());
  return Ok();
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

NativeApiClient::NativeApiClient(std::string base_url, std::shared_ptr<const net::HttpClient> client)
    : base_url_(std::move(base_url)), client_(std::move(client)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  if (!client_) {
    client_ = std::make_shared<const net::HttpClient>(
        net::HttpClientOptions{.timeout = kNativeClientTimeout, .use_proxy = false});
  }
}

Result<json::Value> NativeApiClient::Call(const Context& ctx, std::string_view method, std::string_view path,
                                          const std::optional<json::Value>& body, bool want_data) const {
  net::HttpRequest req{.method = std::string(method),
                       .url = base_url_ + std::string(path),
                       .headers = {{"Content-Type", "application/json"}},
                       .body_limit = kNativeMaxBody + 1};
  if (body) {
    auto text = json::Encode(*body);
    if (!text) return Fail(text.error());
    req.body = std::move(*text);
  }
  Result<net::HttpResponse> resp = client_->Do(ctx, req);
  if (!resp) return Fail(Error::Wrap("netpolicy_unavailable", resp.error()));
  if (resp->body.size() > kNativeMaxBody) return Fail("netpolicy_response_too_large");

  // The envelope is read before the status is looked at: a reply that is no
  // envelope is invalid whatever its status.
  Result<json::Value> v = json::Parse(resp->body);
  if (!v || (!v->is_object() && !v->is_null())) return Fail(Invalid());
  std::string status, code, message, field;
  json::ObjectReader env(*v);
  env.Get("status", status);
  if (const json::Value* err = env.Find("error"); err != nullptr && !err->is_null()) {
    if (!err->is_object()) return Fail(Invalid());
    json::ObjectReader e(*err);
    e.Get("code", code).Get("message", message).Get("field", field);
    if (!e.status()) return Fail(Invalid());
  }
  if (!env.status()) return Fail(Invalid());

  if (resp->status >= 200 && resp->status <= 299 && status == "success") {
    if (!want_data) return json::Value(nullptr);
    const json::Value* data = env.Find("data");
    if (data == nullptr) return Fail(Invalid());
    return *data;
  }
  if (!code.empty()) return Fail("netpolicy_" + code + ": " + message);
  return Fail("netpolicy_status_" + std::to_string(resp->status));
}

Status NativeApiClient::Probe(const Context& ctx) const {
  auto caps = Call(ctx, "GET", "/api/v1/system/capabilities", std::nullopt, true);
  if (!caps) return Fail(caps.error());
  std::string product, interface_version, engine;
  if (Status s = DecodeData(*caps, [&](json::ObjectReader& in) {
        in.Get("product", product).Get("interfaceVersion", interface_version).Get("engine", engine);
      });
      !s) {
    return s;
  }
  if (product != "tessalune-netpolicy" || interface_version != "1" || engine != "tessalune-native") {
    return Fail("netpolicy_incompatible_interface");
  }
  auto health = Call(ctx, "GET", "/api/v1/system/health", std::nullopt, true);
  if (!health) return Fail(health.error());
  std::string state;
  if (Status s = DecodeData(*health, [&](json::ObjectReader& in) { in.Get("state", state); }); !s) return s;
  if (state != "healthy") return Fail("netpolicy_unhealthy: " + state);
  return Ok();
}

ProviderCheck nativeProviderCapability(const Context& ctx, const ProviderEnv& env) {
  bool present = false;
  for (const char* p : kNativeProgramPaths) {
    if (Exists(env.root + p)) {
      present = true;
      break;
    }
  }
  Status probe = NativeApiClient(env.native_base_url).Probe(ctx);
  if (probe) return {true, true, ""};
  if (probe.error().text().find("incompatible") != std::string::npos) {
    return {present, false, "interface_not_supported"};
  }
  if (!present) return {false, false, "dependency_not_installed"};
  return {true, false, "engine_unavailable"};
}

}  // namespace tl::ratelimit
