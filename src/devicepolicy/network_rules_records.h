// The records of the unified network rule list and its bulk delete, as the
// LAN control routes send and receive them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/staged_apply.h"

namespace tl::devicepolicy {

// One per-device rule, whatever screen or generation made it. Keys in this
// order; "deviceId", "displayName", "mac", "ip", "targetId", "issueCode" and
// "nextAction" are left out when empty.
struct NetworkRule {
  std::string id;        // kind, ':', 12 lower-case hex digits
  std::string kind;      // "static", "route", "speed" or "access"
  std::string deviceId;  // the linked inventory device
  std::string displayName;
  std::string mac;  // as the source record holds it; else the linked device's
  std::string ip;   // "static", "speed" and "access" only
  std::string status;  // "active", "orphaned", "unreachable" or "unsupported"
  std::string source = "device";
  std::string summary;
  bool orphaned = false;
  std::string targetId;  // "route" only
  std::string issueCode;
  std::string nextAction;
  bool operator==(const NetworkRule&) const = default;
};
void to_json(json::Value& v, const NetworkRule& r);

// "rules" (always a list), "version", "error" (left out when absent).
struct NetworkRulesResult {
  std::vector<NetworkRule> rules;
  std::string version;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const NetworkRulesResult& r);
using NetworkRulesResponse = json::ResultReply<NetworkRulesResult>;

// "action", "ruleIds", "expectedVersion" (left out when empty).
struct NetworkRulesBulkRequest {
  std::string action;
  std::vector<std::string> ruleIds;
  std::string expectedVersion;
};
void to_json(json::Value& v, const NetworkRulesBulkRequest& r);
Status FromJSON(const json::Value& v, NetworkRulesBulkRequest& r);

// "canApply", "action", "ruleIds", "affectedCount", "version",
// "rollbackScope", "error" (only this one left out when absent).
struct NetworkRulesBulkPlan {
  bool canApply = false;
  std::string action = "delete";
  std::vector<std::string> ruleIds;
  int64_t affectedCount = 0;
  std::string version;
  std::vector<std::string> rollbackScope;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const NetworkRulesBulkPlan& r);

// "plan" (left out when absent), "changed" (always), "error" (left out when
// absent).
struct NetworkRulesBulkResult {
  std::optional<NetworkRulesBulkPlan> plan;
  bool changed = false;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const NetworkRulesBulkResult& r);
using NetworkRulesBulkResponse = json::ResultReply<NetworkRulesBulkResult>;

}  // namespace tl::devicepolicy
