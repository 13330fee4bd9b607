// Records of the device network policy (a device's address reservation and
// internet path): the plan and apply request, the policy reply and the plan
// reply. The module never fills the envelope.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "devicepolicy/device_policy_records.h"
#include "devicepolicy/policy_effect_records.h"
#include "gateway/gateway_records.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/staged_apply.h"

namespace tl::devicepolicy {

// "deviceId", "idempotencyKey" (left out when empty), "static" (null when
// absent), "targetId", "expectedVersion" (left out when empty). Its encoding
// is the journal payload, so order and omit rules are part of the
// fingerprint.
struct DeviceNetworkPolicyApplyRequest {
  std::string device_id;
  std::string idempotency_key;
  std::optional<DeviceAddressPolicy> static_policy;
  std::string target_id;
  std::string expected_version;
};
void to_json(json::Value& v, const DeviceNetworkPolicyApplyRequest& r);
Status FromJSON(const json::Value& v, DeviceNetworkPolicyApplyRequest& r);

// "targetId", "effect".
struct DeviceInternetPath {
  std::string target_id;
  PolicyEffect effect;
};

// "deviceId", "static", "path", "targets", "version".
struct DeviceNetworkPolicy {
  std::string device_id;
  DeviceAddressPolicy static_policy;
  DeviceInternetPath path;
  std::vector<gateway::GatewayTarget> targets;
  std::string version;
};

// "policy" (left out when absent), "changed" (always written), "error" and
// "transaction" (each left out when absent).
struct DeviceNetworkPolicyResult {
  std::optional<DeviceNetworkPolicy> policy;
  bool changed = false;
  std::optional<models::DevicePolicyError> error;
  std::optional<models::TaskTransaction> transaction;
};
using DeviceNetworkPolicyResponse = json::ResultReply<DeviceNetworkPolicyResult>;

// "deviceId", "current", "desired", "changes" and "reloadServices" ([] when
// empty), "requiresRenewal", "recoveryAction", "version", "rollbackPoint",
// "canApply", "error" (left out when absent).
struct DeviceNetworkPolicyPlanResult {
  std::string device_id;
  DesiredNetworkPolicy current;
  DesiredNetworkPolicy desired;
  std::vector<PolicyPlanChange> changes;
  std::vector<std::string> reload_services;
  bool requires_renewal = false;
  std::string recovery_action;
  std::string version;
  std::string rollback_point;
  bool can_apply = false;
  std::optional<models::DevicePolicyError> error;
};
using DeviceNetworkPolicyPlanResponse = json::ResultReply<DeviceNetworkPolicyPlanResult>;

void to_json(json::Value& v, const DeviceInternetPath& r);
void to_json(json::Value& v, const DeviceNetworkPolicy& r);
void to_json(json::Value& v, const DeviceNetworkPolicyResult& r);
void to_json(json::Value& v, const DeviceNetworkPolicyPlanResult& r);

}  // namespace tl::devicepolicy
