/*
 * Maps the bundle records to and from JSON through chained writer and reader calls. The key names
 * and order written here form the wire format. For PolicyBundle they are also the checksum input.
 * Each reader reports its outcome through in.status() after the whole chain.
 */
#include "devicepolicy/policy_bundle_records.h"

#include "journal/staged_apply.h"
#include "json/record.h"

namespace tl::devicepolicy {

// plan and changed stay at their defaults, so the writer omits them and the result carries only
// "error".
PolicyBundleResponse PolicyBundleRefusal(std::string_view code, std::string_view message) {
  PolicyBundleResponse out;
  out.result.emplace().error = journal::Refusal(code, message);
  return out;
}

// Collections use Field rather than OmitEmpty, so a disengaged one appears as null; reordering
// these calls changes PolicyBundleChecksum for the same bundle.
void to_json(json::Value& v, const PolicyBundle& r) {
  json::ObjectWriter(v)
      .Field("schemaVersion", r.schema_version)
      .Field("scope", r.scope)
      .Field("exportedAt", r.exported_at)
      .OmitEmpty("globalPolicy", r.global_policy)
      .Field("groups", r.groups)
      .Field("devicePolicies", r.device_policies)
      .Field("quotas", r.quotas);
}

// A collection that is absent or null leaves its optional disengaged, which Plan later refuses.
Status FromJSON(const json::Value& v, PolicyBundle& r) {
  json::ObjectReader in(v);
  in.Get("schemaVersion", r.schema_version)
      .Get("scope", r.scope)
      .Get("exportedAt", r.exported_at)
      .Get("globalPolicy", r.global_policy)
      .Get("groups", r.groups)
      .Get("devicePolicies", r.device_policies)
      .Get("quotas", r.quotas);
  return in.status();
}

// confirmed is omitted while false, so only a confirmed request carries the key.
void to_json(json::Value& v, const PolicyImportRequest& r) {
  json::ObjectWriter(v)
      .OmitEmpty("bundle", r.bundle)
      .OmitEmpty("expectedGroupVersion", r.expected_group_version)
      .OmitEmpty("planChecksum", r.plan_checksum)
      .OmitEmpty("confirmed", r.confirmed);
}

Status FromJSON(const json::Value& v, PolicyImportRequest& r) {
  json::ObjectReader in(v);
  in.Get("bundle", r.bundle)
      .Get("expectedGroupVersion", r.expected_group_version)
      .Get("planChecksum", r.plan_checksum)
      .Get("confirmed", r.confirmed);
  return in.status();
}

// Every key goes through Field, so zero counts and an empty warnings list are still written.
void to_json(json::Value& v, const PolicyImportPlan& r) {
  json::ObjectWriter(v)
      .Field("canApply", r.can_apply)
      .Field("groupVersion", r.group_version)
      .Field("groupCount", r.group_count)
      .Field("devicePolicyCount", r.device_policy_count)
      .Field("quotaCount", r.quota_count)
      .Field("warnings", r.warnings)
      .Field("checksum", r.checksum);
}

Status FromJSON(const json::Value& v, PolicyImportPlan& r) {
  json::ObjectReader in(v);
  in.Get("canApply", r.can_apply)
      .Get("groupVersion", r.group_version)
      .Get("groupCount", r.group_count)
      .Get("devicePolicyCount", r.device_policy_count)
      .Get("quotaCount", r.quota_count)
      .Get("warnings", r.warnings)
      .Get("checksum", r.checksum);
  return in.status();
}

// A dry run's reply holds "plan" alone; "changed" is added only after an apply that wrote
// something.
void to_json(json::Value& v, const PolicyBundleResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("bundle", r.bundle)
      .OmitEmpty("plan", r.plan)
      .OmitEmpty("changed", r.changed)
      .OmitEmpty("error", r.error);
}

Status FromJSON(const json::Value& v, PolicyBundleResult& r) {
  json::ObjectReader in(v);
  in.Get("bundle", r.bundle).Get("plan", r.plan).Get("changed", r.changed).Get("error", r.error);
  return in.status();
}

}  // namespace tl::devicepolicy
