/*
 * Maps the policy effect records to and from JSON with camelCase member names. Writers use Field
 * for members that are always written and OmitEmpty for strings dropped when empty. Readers chain
 * Get on one ObjectReader and return its status.
 */
#include "devicepolicy/policy_effect_records.h"

#include "json/record.h"

namespace tl::devicepolicy {

void to_json(json::Value& v, const DeviceAddressPolicy& r) {
  json::ObjectWriter(v)
      .Field("enabled", r.enabled)
      .OmitEmpty("assignedIP", r.assigned_ip)
      .Field("bindIP", r.bind_ip)
      .OmitEmpty("hostname", r.hostname);
}

// Reads all four members, including the two the writer may omit; the outcome of the whole chain is
// reported only through in.status().
Status FromJSON(const json::Value& v, DeviceAddressPolicy& r) {
  json::ObjectReader in(v);
  in.Get("enabled", r.enabled).Get("assignedIP", r.assigned_ip).Get("bindIP", r.bind_ip).Get("hostname", r.hostname);
  return in.status();
}

void to_json(json::Value& v, const DesiredNetworkPolicy& r) {
  // updatedAt is dropped when empty, as in Resolve's fallback effect.
  json::ObjectWriter(v).Field("targetId", r.target_id).Field("static", r.static_policy).OmitEmpty("updatedAt", r.updated_at);
}

Status FromJSON(const json::Value& v, DesiredNetworkPolicy& r) {
  json::ObjectReader in(v);
  in.Get("targetId", r.target_id).Get("static", r.static_policy).Get("updatedAt", r.updated_at);
  return in.status();
}

void to_json(json::Value& v, const AppliedNetworkConfiguration& r) {
  json::ObjectWriter(v)
      .Field("targetId", r.target_id)
      .Field("configVersion", r.config_version)
      .Field("state", r.state)
      .OmitEmpty("appliedAt", r.applied_at);
}

Status FromJSON(const json::Value& v, AppliedNetworkConfiguration& r) {
  json::ObjectReader in(v);
  in.Get("targetId", r.target_id)
      .Get("configVersion", r.config_version)
      .Get("state", r.state)
      .Get("appliedAt", r.applied_at);
  return in.status();
}

void to_json(json::Value& v, const ObservedNetworkEffect& r) {
  json::ObjectWriter(v)
      .Field("state", r.state)
      .OmitEmpty("reason", r.reason)
      .OmitEmpty("source", r.source)
      .OmitEmpty("observedAt", r.observed_at);
}

Status FromJSON(const json::Value& v, ObservedNetworkEffect& r) {
  json::ObjectReader in(v);
  in.Get("state", r.state).Get("reason", r.reason).Get("source", r.source).Get("observedAt", r.observed_at);
  return in.status();
}

// needsAttention is always written; attentionReason disappears once Resolve clears it.
void to_json(json::Value& v, const PolicyEffect& r) {
  json::ObjectWriter(v)
      .Field("desired", r.desired)
      .Field("applied", r.applied)
      .Field("observed", r.observed)
      .Field("needsAttention", r.needs_attention)
      .OmitEmpty("attentionReason", r.attention_reason);
}

Status FromJSON(const json::Value& v, PolicyEffect& r) {
  json::ObjectReader in(v);
  in.Get("desired", r.desired)
      .Get("applied", r.applied)
      .Get("observed", r.observed)
      .Get("needsAttention", r.needs_attention)
      .Get("attentionReason", r.attention_reason);
  return in.status();
}

void to_json(json::Value& v, const PolicyEffectRecord& r) { json::ObjectWriter(v).Field("effect", r.effect); }

Status FromJSON(const json::Value& v, PolicyEffectRecord& r) {
  json::ObjectReader in(v);
  in.Get("effect", r.effect);
  return in.status();
}

void to_json(json::Value& v, const PolicyEffectDocument& r) {
  json::ObjectWriter(v).Field("schemaVersion", r.schema_version).Field("records", r.records);
}

Status FromJSON(const json::Value& v, PolicyEffectDocument& r) {
  json::ObjectReader in(v);
  // Load presets schema_version to 0 before this runs, so a file lacking the member fails its
  // version check.
  in.Get("schemaVersion", r.schema_version).Get("records", r.records);
  return in.status();
}

}  // namespace tl::devicepolicy
