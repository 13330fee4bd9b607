/*
 * Encodes the device policy records to JSON and decodes the apply request and its parts, through
 * the shared object writer and reader. Each writer emits keys in the order of its calls: Field
 * always writes its key, and OmitEmpty drops the key when the value is empty, false or absent,
 * matching the key lists in the header. Each decoder chains Get calls on one ObjectReader and
 * returns that reader's status once, after the whole chain. MakePolicyError builds the error whose
 * detail FindPolicyError later recovers.
 */
#include "models/device_policy.h"

#include "json/record.h"

namespace tl::models {

// The Error is built from message before message is moved into the detail; reversing the two steps
// would build the error from a moved-from string. The code travels only in the attached
// PolicyError, not in the error's text.
Error MakePolicyError(std::string code, std::string message) {
  Error e(message);
  return std::move(e).With(std::make_shared<const PolicyError>(std::move(code), std::move(message)));
}

// A false requiresConfirmation is dropped, so an action with only a kind encodes as just that key,
// e.g. {"kind":"retry"}.
void to_json(json::Value& v, const CapabilityAction& r) {
  json::ObjectWriter(v)
      .Field("kind", r.kind)
      .OmitEmpty("target", r.target)
      .OmitEmpty("requiresConfirmation", r.requiresConfirmation);
}

// Only "state" is always written, so Capability{.state = "disabled"} encodes as
// {"state":"disabled"}.
void to_json(json::Value& v, const Capability& r) {
  json::ObjectWriter(v)
      .Field("state", r.state)
      .OmitEmpty("reason", r.reason)
      .OmitEmpty("actions", r.actions)
      .OmitEmpty("desiredRetained", r.desiredRetained);
}

void to_json(json::Value& v, const DeviceAccessPolicy& r) {
  json::ObjectWriter(v).Field("networkAccess", r.network_access);
}

// All three keys are always written, so a default policy still encodes as
// {"enabled":false,"uploadSpeed":0,"downloadSpeed":0}.
void to_json(json::Value& v, const DeviceSpeedPolicy& r) {
  json::ObjectWriter(v)
      .Field("enabled", r.enabled)
      .Field("uploadSpeed", r.upload_speed)
      .Field("downloadSpeed", r.download_speed);
}

// bindIP is always written, even when false, while the four texts disappear when empty.
void to_json(json::Value& v, const DeviceStaticPolicy& r) {
  json::ObjectWriter(v)
      .Field("enabled", r.enabled)
      .OmitEmpty("assignedIP", r.assigned_ip)
      .Field("bindIP", r.bind_ip)
      .OmitEmpty("hostname", r.hostname)
      .OmitEmpty("tagName", r.tag_name)
      .OmitEmpty("tagTitle", r.tag_title);
}

// The four booleans and the provider, executionNode, state, addressState, ipv6State and
// offloadState texts use Field, so even a default record carries those ten keys.
void to_json(json::Value& v, const RateLimitEnforcement& r) {
  json::ObjectWriter(v)
      .Field("provider", r.provider)
      .Field("executionNode", r.executionNode)
      .OmitEmpty("targetId", r.targetId)
      .OmitEmpty("gateway", r.gateway)
      .Field("state", r.state)
      .OmitEmpty("reason", r.reason)
      .Field("configured", r.configured)
      .Field("loaded", r.loaded)
      .Field("verified", r.verified)
      .Field("canApply", r.canApply)
      .Field("addressState", r.addressState)
      .OmitEmpty("ipv4", r.ipv4)
      .Field("ipv6State", r.ipv6State)
      .Field("offloadState", r.offloadState)
      .OmitEmpty("warnings", r.warnings)
      .OmitEmpty("observedAt", r.observedAt);
}

// This encoding is the journal payload, so the key order and omit rules here are part of its
// fingerprint. Each absent optional policy is left out rather than written as null.
void to_json(json::Value& v, const DevicePolicyApplyRequest& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("kind", r.kind)
      .OmitEmpty("idempotencyKey", r.idempotency_key)
      .OmitEmpty("static", r.static_policy)
      .OmitEmpty("speed", r.speed)
      .OmitEmpty("access", r.access)
      .OmitEmpty("expectedVersion", r.expected_version);
}

// static, speed and access use Field, so an absent optional is written as null, while rateLimit
// uses OmitEmpty and is left out entirely when absent.
void to_json(json::Value& v, const DevicePolicy& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .OmitEmpty("displayName", r.display_name)
      .OmitEmpty("mac", r.mac)
      .OmitEmpty("currentIPv4", r.current_ipv4)
      .Field("static", r.static_policy)
      .Field("speed", r.speed)
      .OmitEmpty("rateLimit", r.rate_limit)
      .Field("access", r.access)
      .Field("capabilities", r.capabilities)
      .Field("version", r.version);
}

// Every key is optional here, so a default DevicePolicyResult encodes as an empty object.
void to_json(json::Value& v, const DevicePolicyResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("policy", r.policy)
      .OmitEmpty("changed", r.changed)
      .OmitEmpty("error", r.error)
      .OmitEmpty("transaction", r.transaction);
}

// Embed writes the envelope's own keys into this same object instead of nesting them, then
// "result" follows when present.
void to_json(json::Value& v, const DevicePolicyResponse& r) {
  json::ObjectWriter(v).Embed(r.envelope).OmitEmpty("result", r.result);
}

Status FromJSON(const json::Value& v, DeviceAccessPolicy& r) {
  json::ObjectReader in(v);
  in.Get("networkAccess", r.network_access);
  return in.status();
}

Status FromJSON(const json::Value& v, DeviceSpeedPolicy& r) {
  json::ObjectReader in(v);
  in.Get("enabled", r.enabled).Get("uploadSpeed", r.upload_speed).Get("downloadSpeed", r.download_speed);
  return in.status();
}

Status FromJSON(const json::Value& v, DeviceStaticPolicy& r) {
  json::ObjectReader in(v);
  in.Get("enabled", r.enabled)
      .Get("assignedIP", r.assigned_ip)
      .Get("bindIP", r.bind_ip)
      .Get("hostname", r.hostname)
      .Get("tagName", r.tag_name)
      .Get("tagTitle", r.tag_title);
  return in.status();
}

Status FromJSON(const json::Value& v, DevicePolicyApplyRequest& r) {
  json::ObjectReader in(v);
  // Reads the same keys, in the same order, that the writer emits; whether a missing key counts as
  // an error is decided by ObjectReader.
  in.Get("deviceId", r.device_id)
      .Get("kind", r.kind)
      .Get("idempotencyKey", r.idempotency_key)
      .Get("static", r.static_policy)
      .Get("speed", r.speed)
      .Get("access", r.access)
      .Get("expectedVersion", r.expected_version);
  return in.status();
}

}  // namespace tl::models
