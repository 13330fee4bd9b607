// Records of the gateway targets: the public target record every list and
// plan shows, the public parts of the two plans the gateway store executes,
// and the requests and replies of the gateway module (gateway_policy.h).
//
// Lists a reply always carries are optionals here: the module fills them
// ([] when empty), while a reply made for a body that did not decode leaves
// them absent, and they are then written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/envelope.h"
#include "json/json.h"
#include "models/staged_apply.h"
#include "policystore/device_group_records.h"

namespace tl::gateway {

// One internet path a LAN device can be handed through DHCP. JSON keys in
// this order: "id", "name", "kind", "gateway" (left out when empty), "dns"
// (left out when empty), "supported", "reasons" (left out when empty),
// "referenceCount", "desiredState", "effectState", "version".
struct GatewayTarget {
  std::string id;
  std::string name;
  std::string kind;  // "default", "self", "upstream", "floating", "bypass" or "custom"
  std::string gateway;
  std::vector<std::string> dns;
  bool supported = false;
  // From "unsupported_dhcp_option", "gateway_missing", "gateway_unreachable";
  // unique, byte order.
  std::vector<std::string> reasons;
  int64_t referenceCount = 0;  // 0 in the index; callers count in place
  std::string desiredState = "available";
  std::string effectState = "unverified";  // or "unreachable"
  std::string version;

  bool operator==(const GatewayTarget&) const = default;
};
void to_json(json::Value& v, const GatewayTarget& r);

// {"kind", "description"}.
struct GatewayPlanChange {
  std::string kind;
  std::string description;
};
void to_json(json::Value& v, const GatewayPlanChange& r);

// The public part of an assignment plan (what the caller is shown); the store
// reads its "action" and whether it has "changes". JSON keys in this order:
// "action", "deviceId" (left out when empty), "targetId", "currentTargetId"
// (left out when empty), "version", "rollbackPoint", "changes",
// "affectedDevices", "requiresRenewal", "canApply", "error" (left out when
// none).
struct GatewayAssignmentPlan {
  std::string action;  // "assign" or "delete_target"
  std::string deviceId;
  std::string targetId;
  std::string currentTargetId;
  std::string version;
  std::string rollbackPoint;
  std::optional<std::vector<GatewayPlanChange>> changes;
  std::optional<std::vector<std::string>> affectedDevices;
  bool requiresRenewal = false;
  bool canApply = false;
  std::optional<models::DevicePolicyError> error;

  bool HasChanges() const { return changes && !changes->empty(); }
};
void to_json(json::Value& v, const GatewayAssignmentPlan& r);

// {"devices", "groups", "globalPolicy", "lanDefault"}.
struct GatewayReferenceSummary {
  int64_t devices = 0;
  int64_t groups = 0;
  int64_t globalPolicy = 0;
  int64_t lanDefault = 0;

  bool operator==(const GatewayReferenceSummary&) const = default;
};
void to_json(json::Value& v, const GatewayReferenceSummary& r);

// The public part of a target mutation plan; the store reads its "action".
// JSON keys in this order: "action", "target" (left out when absent),
// "replacementTargetId" (left out when empty), "referenceSummary",
// "affectedDevices", "version", "rollbackPoint", "canApply", "error" (left
// out when none).
struct GatewayTargetMutationPlan {
  std::string action;  // "create", "update" or "delete"
  std::optional<GatewayTarget> target;
  std::string replacementTargetId;
  GatewayReferenceSummary referenceSummary;
  std::optional<std::vector<std::string>> affectedDevices;
  std::string version;
  std::string rollbackPoint;
  bool canApply = false;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const GatewayTargetMutationPlan& r);

// ---- the gateway module's requests and replies ----

// Request of the assignment plan and apply: "action" ("assign" or
// "delete_target"), "deviceId" (left out when empty), "targetId",
// "expectedVersion" (left out when empty).
struct GatewayAssignmentRequest {
  std::string action;
  std::string deviceId;
  std::string targetId;
  std::string expectedVersion;
};
void to_json(json::Value& v, const GatewayAssignmentRequest& r);
Status FromJSON(const json::Value& v, GatewayAssignmentRequest& r);

// "plan" (null when absent), "changed", "effectState" ("active",
// "pending_renewal" or "unverifiable"), "error" (left out when none).
struct GatewayAssignmentApplyResult {
  std::optional<GatewayAssignmentPlan> plan;
  bool changed = false;
  std::string effectState;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const GatewayAssignmentApplyResult& r);

// "targets", "version" (the DHCP snapshot's), "health" (always "ready").
struct GatewayTargetListResult {
  std::vector<GatewayTarget> targets;
  std::string version;
  std::string health;
};
void to_json(json::Value& v, const GatewayTargetListResult& r);

// "targetId", "references" ([] when none).
struct GatewayReferencesResult {
  std::string targetId;
  std::vector<policystore::GatewayReference> references;
};
void to_json(json::Value& v, const GatewayReferencesResult& r);

// Request of the target plan and apply; every key but "action" left out when
// empty (the apply's journal payload is this encoding): "action" ("create",
// "update" or "delete"), "targetId", "name", "kind", "gateway",
// "replacementTargetId", "expectedVersion", "idempotencyKey".
struct GatewayTargetMutationRequest {
  std::string action;
  std::string targetId;
  std::string name;
  std::string kind;
  std::string gateway;
  std::string replacementTargetId;
  std::string expectedVersion;
  std::string idempotencyKey;
};
void to_json(json::Value& v, const GatewayTargetMutationRequest& r);
Status FromJSON(const json::Value& v, GatewayTargetMutationRequest& r);

// "plan" (null when absent), "changed", "transaction" (left out when
// absent), "error" (left out when none).
struct GatewayTargetMutationApplyResult {
  std::optional<GatewayTargetMutationPlan> plan;
  bool changed = false;
  std::optional<models::TaskTransaction> transaction;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const GatewayTargetMutationApplyResult& r);

// The LAN control envelope, then "result" when present.
using GatewayTargetListResponse = json::ResultReply<GatewayTargetListResult>;
using GatewayAssignmentPlanResponse = json::ResultReply<GatewayAssignmentPlan>;
using GatewayAssignmentApplyResponse = json::ResultReply<GatewayAssignmentApplyResult>;
using GatewayReferencesResponse = json::ResultReply<GatewayReferencesResult>;
using GatewayTargetMutationPlanResponse = json::ResultReply<GatewayTargetMutationPlan>;
using GatewayTargetMutationApplyResponse = json::ResultReply<GatewayTargetMutationApplyResult>;

}  // namespace tl::gateway
