// Records of the gateway targets: the public target record every list and
// plan shows, and the public parts of the two plans the gateway store
// executes (their JSON encoding belongs to the routes that send them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "models/staged_apply.h"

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

// The public part of an assignment plan (what the caller is shown); the store
// reads its "action" and whether it has "changes".
struct GatewayAssignmentPlan {
  std::string action;  // "assign" or "delete_target"
  std::string deviceId;
  std::string targetId;
  std::string currentTargetId;
  std::string version;
  std::string rollbackPoint;
  std::vector<GatewayPlanChange> changes;
  std::vector<std::string> affectedDevices;
  bool requiresRenewal = false;
  bool canApply = false;
  std::optional<models::DevicePolicyError> error;
};

// {"devices", "groups", "globalPolicy", "lanDefault"}.
struct GatewayReferenceSummary {
  int64_t devices = 0;
  int64_t groups = 0;
  int64_t globalPolicy = 0;
  int64_t lanDefault = 0;
};

// The public part of a target mutation plan; the store reads its "action".
struct GatewayTargetMutationPlan {
  std::string action;  // "create", "update" or "delete"
  std::optional<GatewayTarget> target;
  std::string replacementTargetId;
  GatewayReferenceSummary referenceSummary;
  std::vector<std::string> affectedDevices;
  std::string version;
  std::string rollbackPoint;
  bool canApply = false;
  std::optional<models::DevicePolicyError> error;
};

}  // namespace tl::gateway
