/*
 * Maps each device group record to and from its JSON object. The to_json functions write keys in
 * the order of their writer chains, and the document version is the hash of that encoding, so
 * moving or renaming a Field or OmitEmpty call changes the version of every stored document. Field
 * keys are always written, so an absent optional in such a slot shows as null, while OmitEmpty
 * keys are left out. The FromJSON functions read through one ObjectReader per object and return
 * its collected status once every Get has been chained.
 */
#include "policystore/device_group_records.h"

#include "json/record.h"

namespace tl::policystore {

// The emplace makes schedules a present empty list, so the policy encodes as {"schedules":[]}
// rather than {"schedules":null}; the two encodings differ, and so do their versions.
GroupPolicy EmptyGroupPolicy() {
  GroupPolicy p;
  p.schedules.emplace();
  return p;
}

void to_json(json::Value& v, const GroupSpeedPolicy& r) {
  json::ObjectWriter(v)
      .Field("enabled", r.enabled)
      .Field("uploadSpeed", r.upload_speed)
      .Field("downloadSpeed", r.download_speed);
}

void to_json(json::Value& v, const GroupQuotaPolicy& r) {
  json::ObjectWriter(v)
      .Field("enabled", r.enabled)
      .Field("period", r.period)
      .Field("limitBytes", r.limit_bytes)
      .Field("action", r.action);
}

void to_json(json::Value& v, const GroupSchedule& r) {
  json::ObjectWriter(v)
      .Field("id", r.id)
      .Field("enabled", r.enabled)
      .Field("days", r.days)
      .Field("startMinute", r.start_minute)
      .Field("endMinute", r.end_minute)
      .Field("action", r.action)
      .OmitEmpty("speed", r.speed);
}

// Schedules go through Field rather than OmitEmpty, so a policy saved without a list still carries
// the key, as null.
void to_json(json::Value& v, const GroupPolicy& r) {
  json::ObjectWriter(v)
      .OmitEmpty("access", r.access)
      .OmitEmpty("speed", r.speed)
      .OmitEmpty("targetId", r.target_id)
      .OmitEmpty("quota", r.quota)
      .Field("schedules", r.schedules);
}

void to_json(json::Value& v, const DeviceGroup& r) {
  json::ObjectWriter(v)
      .Field("id", r.id)
      .Field("name", r.name)
      .Field("priority", r.priority)
      .Field("members", r.members)
      .Field("policy", r.policy);
}

// Groups and device policies are always written, so even an empty document has "groups":[] and
// "devicePolicies":{}.
void to_json(json::Value& v, const DeviceGroupDocument& r) {
  json::ObjectWriter(v)
      .Field("schemaVersion", r.schema_version)
      .OmitEmpty("globalPolicy", r.global_policy)
      .Field("groups", r.groups)
      .Field("devicePolicies", r.device_policies);
}

void to_json(json::Value& v, const DeviceGroupMutationRequest& r) {
  json::ObjectWriter(v)
      .Field("action", r.action)
      .OmitEmpty("groupId", r.group_id)
      .OmitEmpty("group", r.group)
      .OmitEmpty("deviceId", r.device_id)
      .OmitEmpty("globalPolicy", r.global_policy)
      .OmitEmpty("devicePolicy", r.device_policy)
      .OmitEmpty("expectedVersion", r.expected_version);
}

void to_json(json::Value& v, const GatewayReference& r) {
  json::ObjectWriter(v).OmitEmpty("deviceId", r.device_id).OmitEmpty("groupId", r.group_id).Field("scope", r.scope);
}

// Nested records are read by the FromJSON of their own type, through Get on the optional or vector
// field that holds them.
Status FromJSON(const json::Value& v, GroupSpeedPolicy& r) {
  json::ObjectReader in(v);
  in.Get("enabled", r.enabled).Get("uploadSpeed", r.upload_speed).Get("downloadSpeed", r.download_speed);
  return in.status();
}

Status FromJSON(const json::Value& v, GroupQuotaPolicy& r) {
  json::ObjectReader in(v);
  in.Get("enabled", r.enabled).Get("period", r.period).Get("limitBytes", r.limit_bytes).Get("action", r.action);
  return in.status();
}

Status FromJSON(const json::Value& v, GroupSchedule& r) {
  json::ObjectReader in(v);
  in.Get("id", r.id)
      .Get("enabled", r.enabled)
      .Get("days", r.days)
      .Get("startMinute", r.start_minute)
      .Get("endMinute", r.end_minute)
      .Get("action", r.action)
      .Get("speed", r.speed);
  return in.status();
}

Status FromJSON(const json::Value& v, GroupPolicy& r) {
  json::ObjectReader in(v);
  in.Get("access", r.access)
      .Get("speed", r.speed)
      .Get("targetId", r.target_id)
      .Get("quota", r.quota)
      .Get("schedules", r.schedules);
  return in.status();
}

Status FromJSON(const json::Value& v, DeviceGroup& r) {
  json::ObjectReader in(v);
  in.Get("id", r.id).Get("name", r.name).Get("priority", r.priority).Get("members", r.members).Get("policy", r.policy);
  return in.status();
}

Status FromJSON(const json::Value& v, DeviceGroupDocument& r) {
  // The struct's default is 1, so without this reset a document lacking "schemaVersion" would read
  // as version 1 and pass the reader's check.
  r.schema_version = 0;
  json::ObjectReader in(v);
  in.Get("schemaVersion", r.schema_version)
      .Get("globalPolicy", r.global_policy)
      .Get("groups", r.groups)
      .Get("devicePolicies", r.device_policies);
  return in.status();
}

Status FromJSON(const json::Value& v, DeviceGroupMutationRequest& r) {
  json::ObjectReader in(v);
  in.Get("action", r.action)
      .Get("groupId", r.group_id)
      .Get("group", r.group)
      .Get("deviceId", r.device_id)
      .Get("globalPolicy", r.global_policy)
      .Get("devicePolicy", r.device_policy)
      .Get("expectedVersion", r.expected_version);
  return in.status();
}

}  // namespace tl::policystore
