// Replies of the device policy module that only the LAN control area and the
// policy library use: the rule list and the restriction plan. The request,
// the device's policy and the apply reply are in models/device_policy.h
// (traffic insights exchange them too).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "dhcp/dhcp_records.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/device_policy.h"
#include "models/staged_apply.h"
#include "policystore/speed_limit.h"

namespace tl::devicepolicy {

// "static" (the static address assignments) and "speed" (the speed-limit
// and block items), both always written.
struct DevicePolicyRulesResult {
  std::vector<dhcp::LANStaticAssigned> static_rules;
  std::vector<policystore::LANCtrlSpeedLimitItem> speed;
};
using DevicePolicyRulesResponse = json::ResultReply<DevicePolicyRulesResult>;

using models::PolicyPlanChange;

// "deviceId", "kind", "currentSpeed", "desiredSpeed", "currentAccess",
// "desiredAccess" (these four left out when absent), "changes" and
// "reloadServices" ([] when empty), "recoveryAction", "version",
// "rollbackPoint", "canApply", "error" (left out when absent).
struct DeviceRestrictionPlanResult {
  std::string device_id;
  std::string kind;
  std::optional<models::DeviceSpeedPolicy> current_speed;
  std::optional<models::DeviceSpeedPolicy> desired_speed;
  std::optional<models::DeviceAccessPolicy> current_access;
  std::optional<models::DeviceAccessPolicy> desired_access;
  std::vector<PolicyPlanChange> changes;
  std::vector<std::string> reload_services;
  std::string recovery_action;
  std::string version;
  std::string rollback_point;
  bool can_apply = false;
  std::optional<models::DevicePolicyError> error;
};
// The plan never sets the envelope.
using DeviceRestrictionPlanResponse = json::ResultReply<DeviceRestrictionPlanResult>;

void to_json(json::Value& v, const DevicePolicyRulesResult& r);
void to_json(json::Value& v, const DeviceRestrictionPlanResult& r);

}  // namespace tl::devicepolicy
