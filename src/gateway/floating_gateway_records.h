// Records of the floating gateway: the configuration two routers share a
// virtual LAN gateway address with, its request, status, plan and drill plan,
// and the replies of the floating gateway module (floating_gateway.h).
//
// Lists a reply always carries are plain vectors here and written as [] when
// empty; records a reply may leave out are optionals.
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

// JSON: "enabled" (always), "role" ("preferred" or "takeover"; left out when
// empty), "virtualIP" (left out when empty), "peerIPs" (always a list),
// "healthURL" (left out when empty), "healthTimeoutSec" (left out when 0).
struct FloatingGatewayConfig {
  bool enabled = false;
  std::string role;
  std::string virtualIP;
  std::vector<std::string> peerIPs;
  std::string healthURL;
  int64_t healthTimeoutSec = 0;

  bool operator==(const FloatingGatewayConfig&) const = default;
};
void to_json(json::Value& v, const FloatingGatewayConfig& r);
Status FromJSON(const json::Value& v, FloatingGatewayConfig& r);

// "config" (may be absent), "expectedVersion" (left out when empty).
struct FloatingGatewayApplyRequest {
  std::optional<FloatingGatewayConfig> config;
  std::string expectedVersion;
};
void to_json(json::Value& v, const FloatingGatewayApplyRequest& r);
Status FromJSON(const json::Value& v, FloatingGatewayApplyRequest& r);

// "capability", "state", "holder", "serviceRunning", "peerState",
// "externalState", "reason" (left out when empty).
struct FloatingGatewayStatus {
  std::string capability;
  std::string state;
  std::string holder;
  bool serviceRunning = false;
  std::string peerState;
  std::string externalState;
  std::string reason;

  bool operator==(const FloatingGatewayStatus&) const = default;
};
void to_json(json::Value& v, const FloatingGatewayStatus& r);

// "canApply", "changed", "changes", "warnings", "affectedDevices" (the three
// lists always lists), "version", "requiresDrill", "error" (left out when
// none).
struct FloatingGatewayPlan {
  bool canApply = false;
  bool changed = false;
  std::vector<std::string> changes;
  std::vector<std::string> warnings;
  std::vector<policystore::GatewayReference> affectedDevices;
  std::string version;
  bool requiresDrill = false;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const FloatingGatewayPlan& r);

// "config", "status", "plan" (each left out when absent), "changed" (always),
// "error" (left out when none; the module puts refusals in the plan).
struct FloatingGatewayResult {
  std::optional<FloatingGatewayConfig> config;
  std::optional<FloatingGatewayStatus> status;
  std::optional<FloatingGatewayPlan> plan;
  bool changed = false;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const FloatingGatewayResult& r);

// "canRun", "steps", "stopConditions", "recovery", "error" (left out when
// none).
struct FloatingGatewayDrillPlan {
  bool canRun = false;
  std::vector<std::string> steps;
  std::vector<std::string> stopConditions;
  std::vector<std::string> recovery;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const FloatingGatewayDrillPlan& r);

// The LAN control envelope (left empty), then "result" when present.
using FloatingGatewayResponse = json::ResultReply<FloatingGatewayResult>;
using FloatingGatewayDrillResponse = json::ResultReply<FloatingGatewayDrillPlan>;

}  // namespace tl::gateway
