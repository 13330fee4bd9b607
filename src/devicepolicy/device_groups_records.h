// The device groups page's records: one device's effective policy after all
// layers, the module's events, the outcome of a reconciliation (the group
// applier fills it) and the page's reply.
//
// Times are RFC 3339 with whole seconds and the offset of the local zone at
// that instant ("2026-03-04T10:15:42+08:00", "Z" for UTC).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/staged_apply.h"
#include "policystore/device_group_records.h"

namespace tl::devicepolicy {

// The aspects a layer can manage.
inline constexpr const char* kAspectAccess = "access";
inline constexpr const char* kAspectQuota = "quota";
inline constexpr const char* kAspectRoute = "route";
inline constexpr const char* kAspectSpeed = "speed";

// "deviceId", "networkAccess", "speed", "targetId", "quota", "managed"
// (unique, ascending), "sources" ("system_default", then "global",
// "group:<id>", "device" in layer order), "reasons" ("schedule:<id>"),
// "evaluatedAt", "nextScheduleAt" (left out when empty). Speed and quota are
// always written: nothing managed is the disabled default.
struct EffectiveGroupPolicy {
  std::string device_id;
  bool network_access = true;
  policystore::GroupSpeedPolicy speed;
  std::string target_id = "default";
  policystore::GroupQuotaPolicy quota;
  std::vector<std::string> managed;
  std::vector<std::string> sources;
  std::vector<std::string> reasons;
  std::string evaluated_at;
  std::string next_schedule_at;
  // The instant next_schedule_at names: boundaries are compared as instants,
  // since the offset in the text changes across a summer-time change. Not
  // written.
  std::optional<SysTime> next_schedule;
};

// "at", "deviceId" (left out when empty), "state" ("degraded" or "error"),
// "reason" (left out when empty).
struct DeviceGroupEvent {
  std::string at;
  std::string device_id;
  std::string state;
  std::string reason;
  bool operator==(const DeviceGroupEvent&) const = default;
};

// Item statuses.
inline constexpr const char* kItemApplied = "applied";
inline constexpr const char* kItemFailed = "failed";
inline constexpr const char* kItemRolledBack = "rolled_back";
inline constexpr const char* kItemRecoveryRequired = "recovery_required";

// "deviceId", "status", "reason" (left out when empty), "sources" (null when
// empty).
struct DeviceGroupBatchItem {
  std::string device_id;
  std::string status;
  std::string reason;
  std::vector<std::string> sources;
  bool operator==(const DeviceGroupBatchItem&) const = default;
};

// Batch statuses.
inline constexpr const char* kBatchUnchanged = "unchanged";
inline constexpr const char* kBatchAllSuccess = "all_success";
inline constexpr const char* kBatchPartial = "partial";
inline constexpr const char* kBatchFailed = "failed";

// "status", "planned", "applied", "skipped", "failed", "reloads" (service
// to 1; {} when none), "items", "evaluatedAt", "durationMs". "skipped" and
// "durationMs" belong to the group module, never to an applier.
struct DeviceGroupBatchResult {
  std::string status = kBatchUnchanged;
  int64_t planned = 0;
  int64_t applied = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  std::map<std::string, int64_t> reloads;
  std::vector<DeviceGroupBatchItem> items;
  std::string evaluated_at;
  int64_t duration_ms = 0;
  bool operator==(const DeviceGroupBatchResult&) const = default;
};

// "globalPolicy" (null when none), "groups", "devicePolicies", "effective",
// "events" (null when none was ever recorded; [] in an error reply),
// "timezone", "nextEvaluationAt", "version", "error" (left out when none),
// "lastBatch" (left out when none).
struct DeviceGroupsResult {
  std::optional<policystore::GroupPolicy> global_policy;
  std::vector<policystore::DeviceGroup> groups;
  std::map<std::string, policystore::GroupPolicy> device_policies;
  std::vector<EffectiveGroupPolicy> effective;
  std::optional<std::vector<DeviceGroupEvent>> events;
  std::string timezone;
  std::string next_evaluation_at;
  std::string version;
  std::optional<models::DevicePolicyError> error;
  std::optional<DeviceGroupBatchResult> last_batch;
};

// The envelope stays empty.
using DeviceGroupsResponse = json::ResultReply<DeviceGroupsResult>;

// The reply that carries only a refusal: empty lists and texts, "events" [].
DeviceGroupsResponse DeviceGroupsRefusal(std::string_view code, std::string_view message);

void to_json(json::Value& v, const EffectiveGroupPolicy& r);
void to_json(json::Value& v, const DeviceGroupEvent& r);
void to_json(json::Value& v, const DeviceGroupBatchItem& r);
void to_json(json::Value& v, const DeviceGroupBatchResult& r);
void to_json(json::Value& v, const DeviceGroupsResult& r);

}  // namespace tl::devicepolicy
