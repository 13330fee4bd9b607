// The device group document (/etc/tessalune/device-groups.json): the global
// policy layer, the groups with their layered policies and weekly schedules,
// and the per-device policy layer.
//
// The version of a document is the hash of its encoding, so everything that
// enters the encoding is kept apart in memory: a managed value that is off
// ("access": false, a disabled speed) is a present optional, not a default;
// a list saved as null is an absent optional, not an empty list. Entries of
// a document read from outside may be null (a null group, device policy or
// schedule); the document rules refuse them by name, so a stored document
// has none.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/json.h"

namespace tl::policystore {

// "enabled", "uploadSpeed", "downloadSpeed". An enabled speed has both rates
// above zero; a disabled one may carry any rates.
struct GroupSpeedPolicy {
  bool enabled = false;
  int64_t upload_speed = 0;
  int64_t download_speed = 0;
  bool operator==(const GroupSpeedPolicy&) const = default;
};

// "enabled", "period", "limitBytes", "action": the traffic quota rules apply
// to an enabled quota; a disabled one may hold anything.
struct GroupQuotaPolicy {
  bool enabled = false;
  std::string period;
  int64_t limit_bytes = 0;
  std::string action;
  bool operator==(const GroupQuotaPolicy&) const = default;
};

// "id", "enabled", "days" (0 = Sunday .. 6 = Saturday, repeats kept as
// given), "startMinute", "endMinute" (an end before the start runs over
// midnight), "action" ("block" or "limit"), "speed" (left out when absent;
// required for "limit", ignored for "block").
struct GroupSchedule {
  std::string id;
  bool enabled = false;
  std::vector<int64_t> days;
  int64_t start_minute = 0;
  int64_t end_minute = 0;
  std::string action;
  std::optional<GroupSpeedPolicy> speed;
  bool operator==(const GroupSchedule&) const = default;
};

// One policy layer: "access", "speed", "targetId", "quota" (each left out
// when not managed; "targetId" when empty) and "schedules" (always written:
// null when saved without a list).
struct GroupPolicy {
  std::optional<bool> access;
  std::optional<GroupSpeedPolicy> speed;
  std::string target_id;
  std::optional<GroupQuotaPolicy> quota;
  std::optional<std::vector<std::optional<GroupSchedule>>> schedules;
  bool operator==(const GroupPolicy&) const = default;
};

// The policy the store gives a group saved without one: nothing managed and
// an empty schedule list, {"schedules":[]}.
GroupPolicy EmptyGroupPolicy();

// "id", "name", "priority", "members" (null when saved without a list),
// "policy" (always present once stored).
struct DeviceGroup {
  std::string id;
  std::string name;
  int64_t priority = 0;
  std::optional<std::vector<std::string>> members;
  std::optional<GroupPolicy> policy;
  bool operator==(const DeviceGroup&) const = default;
};

// "schemaVersion", "globalPolicy" (left out when none), "groups" (always a
// list), "devicePolicies" (always an object, keys in ascending byte order).
struct DeviceGroupDocument {
  int64_t schema_version = 1;
  std::optional<GroupPolicy> global_policy;
  std::vector<std::optional<DeviceGroup>> groups;
  std::map<std::string, std::optional<GroupPolicy>> device_policies;
  bool operator==(const DeviceGroupDocument&) const = default;
};

// What the store's operations return: a validated document, so no entry is
// null and every group carries a policy, with the version of its encoding.
struct DeviceGroupState {
  std::optional<GroupPolicy> global_policy;
  std::vector<DeviceGroup> groups;
  std::map<std::string, GroupPolicy> device_policies;
  std::string version;
  bool operator==(const DeviceGroupState&) const = default;
};

// A change of the document: "action" ("delete_group", "upsert_group",
// "set_device_policy", "set_global_policy"), "groupId", "group", "deviceId",
// "globalPolicy", "devicePolicy", "expectedVersion" (each left out when
// empty).
struct DeviceGroupMutationRequest {
  std::string action;
  std::string group_id;
  std::optional<DeviceGroup> group;
  std::string device_id;
  std::optional<GroupPolicy> global_policy;
  std::optional<GroupPolicy> device_policy;
  std::string expected_version;
  bool operator==(const DeviceGroupMutationRequest&) const = default;
};

// Where a gateway target is used: "deviceId", "groupId" (each left out when
// empty), "scope". The group document gives the scopes "global_policy",
// "group" (with "groupId") and "device_policy" (with "deviceId").
struct GatewayReference {
  std::string device_id;
  std::string group_id;
  std::string scope;
  bool operator==(const GatewayReference&) const = default;
};

void to_json(json::Value& v, const GroupSpeedPolicy& r);
void to_json(json::Value& v, const GroupQuotaPolicy& r);
void to_json(json::Value& v, const GroupSchedule& r);
void to_json(json::Value& v, const GroupPolicy& r);
void to_json(json::Value& v, const DeviceGroup& r);
void to_json(json::Value& v, const DeviceGroupDocument& r);
void to_json(json::Value& v, const DeviceGroupMutationRequest& r);
void to_json(json::Value& v, const GatewayReference& r);
Status FromJSON(const json::Value& v, GroupSpeedPolicy& r);
Status FromJSON(const json::Value& v, GroupQuotaPolicy& r);
Status FromJSON(const json::Value& v, GroupSchedule& r);
Status FromJSON(const json::Value& v, GroupPolicy& r);
Status FromJSON(const json::Value& v, DeviceGroup& r);
// A missing "schemaVersion" reads as 0, which no reader accepts.
Status FromJSON(const json::Value& v, DeviceGroupDocument& r);
Status FromJSON(const json::Value& v, DeviceGroupMutationRequest& r);

}  // namespace tl::policystore
