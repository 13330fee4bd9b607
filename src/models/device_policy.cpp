#include "models/device_policy.h"

#include "json/record.h"

namespace tl::models {

Error MakePolicyError(std::string code, std::string message) {
  Error e(message);
  return std::move(e).With(std::make_shared<const PolicyError>(std::move(code), std::move(message)));
}

void to_json(json::Value& v, const CapabilityAction& r) {
  json::ObjectWriter(v)
      .Field("kind", r.kind)
      .OmitEmpty("target", r.target)
      .OmitEmpty("requiresConfirmation", r.requiresConfirmation);
}

void to_json(json::Value& v, const Capability& r) {
  json::ObjectWriter(v)
      .Field("state", r.state)
      .OmitEmpty("reason", r.reason)
      .OmitEmpty("actions", r.actions)
      .OmitEmpty("desiredRetained", r.desiredRetained);
}

void to_json(json::Value& v, const DevicePolicyAccess& r) {
  json::ObjectWriter(v).Field("networkAccess", r.network_access);
}

void to_json(json::Value& v, const DeviceSpeedPolicy& r) {
  json::ObjectWriter(v)
      .Field("enabled", r.enabled)
      .Field("uploadSpeed", r.upload_speed)
      .Field("downloadSpeed", r.download_speed);
}

void to_json(json::Value& v, const DevicePolicyApplyRequest& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("kind", r.kind)
      .OmitEmpty("speed", r.speed)
      .OmitEmpty("access", r.access);
}

void to_json(json::Value& v, const DevicePolicy& r) {
  json::ObjectWriter(v)
      .OmitEmpty("displayName", r.display_name)
      .OmitEmpty("mac", r.mac)
      .OmitEmpty("currentIPv4", r.current_ipv4)
      .OmitEmpty("speed", r.speed)
      .OmitEmpty("access", r.access);
}

void to_json(json::Value& v, const DevicePolicyResult& r) {
  json::ObjectWriter(v).OmitEmpty("policy", r.policy).OmitEmpty("error", r.error);
}

void to_json(json::Value& v, const DevicePolicyResponse& r) {
  json::ObjectWriter(v).Embed(r.envelope).OmitEmpty("result", r.result);
}

Status FromJSON(const json::Value& v, DevicePolicyAccess& r) {
  json::ObjectReader in(v);
  in.Get("networkAccess", r.network_access);
  return in.status();
}

Status FromJSON(const json::Value& v, DeviceSpeedPolicy& r) {
  json::ObjectReader in(v);
  in.Get("enabled", r.enabled).Get("uploadSpeed", r.upload_speed).Get("downloadSpeed", r.download_speed);
  return in.status();
}

Status FromJSON(const json::Value& v, DevicePolicyApplyRequest& r) {
  json::ObjectReader in(v);
  in.Get("deviceId", r.device_id).Get("kind", r.kind).Get("speed", r.speed).Get("access", r.access);
  return in.status();
}

}  // namespace tl::models
