/*
 * Encodes and decodes the device network policy records as JSON objects, writing keys in the order
 * the chained Field/OmitEmpty calls appear. The apply request is the only record that is also read
 * back. Replies are encode-only.
 */
#include "devicepolicy/network_policy_records.h"

#include "json/record.h"

namespace tl::devicepolicy {

// Key order and the two OmitEmpty rules set the exact bytes of the journal payload. Reordering or
// changing them changes the fingerprint, so earlier keyed requests would stop matching for replay.
void to_json(json::Value& v, const DeviceNetworkPolicyApplyRequest& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .OmitEmpty("idempotencyKey", r.idempotency_key)
      .Field("static", r.static_policy)
      .Field("targetId", r.target_id)
      .OmitEmpty("expectedVersion", r.expected_version);
}

Status FromJSON(const json::Value& v, DeviceNetworkPolicyApplyRequest& r) {
  json::ObjectReader in(v);
  // Every field is read through one chained reader. The reader's status, not any single Get,
  // decides whether the request is accepted.
  in.Get("deviceId", r.device_id)
      .Get("idempotencyKey", r.idempotency_key)
      .Get("static", r.static_policy)
      .Get("targetId", r.target_id)
      .Get("expectedVersion", r.expected_version);
  return in.status();
}

void to_json(json::Value& v, const DeviceInternetPath& r) {
  json::ObjectWriter(v).Field("targetId", r.target_id).Field("effect", r.effect);
}

void to_json(json::Value& v, const DeviceNetworkPolicy& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("static", r.static_policy)
      .Field("path", r.path)
      .Field("targets", r.targets)
      .Field("version", r.version);
}

// "changed" is written even when false. "policy", "error" and "transaction" disappear when unset,
// so a refusal can carry only "changed" and "error".
void to_json(json::Value& v, const DeviceNetworkPolicyResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("policy", r.policy)
      .Field("changed", r.changed)
      .OmitEmpty("error", r.error)
      .OmitEmpty("transaction", r.transaction);
}

void to_json(json::Value& v, const DeviceNetworkPolicyPlanResult& r) {
  json::ObjectWriter(v)
      .Field("deviceId", r.device_id)
      .Field("current", r.current)
      .Field("desired", r.desired)
      .Field("changes", r.changes)
      .Field("reloadServices", r.reload_services)
      .Field("requiresRenewal", r.requires_renewal)
      .Field("recoveryAction", r.recovery_action)
      .Field("version", r.version)
      .Field("rollbackPoint", r.rollback_point)
      .Field("canApply", r.can_apply)
      .OmitEmpty("error", r.error);
}

}  // namespace tl::devicepolicy
