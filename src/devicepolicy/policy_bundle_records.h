// Records of the policy bundle: the exported bundle of device groups and
// traffic quotas, the import request, the dry-run plan and the reply.
//
// The three collections of a bundle are optionals so that a bundle without
// them (absent or null) is told apart from one whose collections are empty
// ([] and {}): the import refuses the first and accepts the second. A quota
// entry is an optional for the same reason (a null entry is refused).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/staged_apply.h"
#include "policystore/device_group_records.h"
#include "traffic/insights_records.h"

namespace tl::devicepolicy {

inline constexpr int64_t kPolicyBundleSchemaVersion = 1;
inline constexpr const char* kPolicyBundleScope = "device_groups_and_quotas";

// "schemaVersion", "scope", "exportedAt" (UTC, whole seconds, "Z"),
// "globalPolicy" (left out when none), "groups", "devicePolicies", "quotas"
// (device id -> quota). Absent collections are written null; an export
// always fills them.
struct PolicyBundle {
  int64_t schema_version = 0;
  std::string scope;
  std::string exported_at;
  std::optional<policystore::GroupPolicy> global_policy;
  std::optional<std::vector<std::optional<policystore::DeviceGroup>>> groups;
  std::optional<std::map<std::string, std::optional<policystore::GroupPolicy>>> device_policies;
  std::optional<std::map<std::string, std::optional<traffic::TrafficQuota>>> quotas;
  bool operator==(const PolicyBundle&) const = default;
};

// "bundle", "expectedGroupVersion", "planChecksum", "confirmed"; each left
// out when empty.
struct PolicyImportRequest {
  std::optional<PolicyBundle> bundle;
  std::string expected_group_version;
  std::string plan_checksum;
  bool confirmed = false;
};

// "canApply", "groupVersion", "groupCount", "devicePolicyCount",
// "quotaCount", "warnings", "checksum" (64 lower-case hex digits); all
// written.
struct PolicyImportPlan {
  bool can_apply = false;
  std::string group_version;
  int64_t group_count = 0;
  int64_t device_policy_count = 0;
  int64_t quota_count = 0;
  std::vector<std::string> warnings;
  std::string checksum;
  bool operator==(const PolicyImportPlan&) const = default;
};

// "bundle" (export only), "plan", "changed" (only when true), "error"; each
// left out when empty.
struct PolicyBundleResult {
  std::optional<PolicyBundle> bundle;
  std::optional<PolicyImportPlan> plan;
  bool changed = false;
  std::optional<models::DevicePolicyError> error;
};

// The envelope's keys, then "result" when present.
using PolicyBundleResponse = json::ResultReply<PolicyBundleResult>;

// A reply whose result holds only the error.
PolicyBundleResponse PolicyBundleRefusal(std::string_view code, std::string_view message);

void to_json(json::Value& v, const PolicyBundle& r);
void to_json(json::Value& v, const PolicyImportRequest& r);
void to_json(json::Value& v, const PolicyImportPlan& r);
void to_json(json::Value& v, const PolicyBundleResult& r);
Status FromJSON(const json::Value& v, PolicyBundle& r);
Status FromJSON(const json::Value& v, PolicyImportRequest& r);
Status FromJSON(const json::Value& v, PolicyImportPlan& r);
Status FromJSON(const json::Value& v, PolicyBundleResult& r);

}  // namespace tl::devicepolicy
