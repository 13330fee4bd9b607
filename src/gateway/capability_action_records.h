// Records of the capability actions (capability_action.h): the request the
// LAN control page sends to install or enable an optional component, the
// plan it is shown first and the result of planning or applying.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/device_policy.h"
#include "models/staged_apply.h"

namespace tl::gateway {

// "capabilityKey", "action" ("install" or "enable"), "draftToken" (may be
// left out), "confirm" and "expectedState" (apply only, may be left out).
struct CapabilityActionRequest {
  std::string capabilityKey;
  std::string action;
  std::string draftToken;
  bool confirm = false;
  std::string expectedState;
};
Status FromJSON(const json::Value& v, CapabilityActionRequest& r);
void to_json(json::Value& v, const CapabilityActionRequest& r);

// JSON keys in this order: "capabilityKey", "action", "current" (left out
// when none), "target" (left out when empty), "draftToken" (left out when
// empty), "requiredFreeBytes" and "availableFreeBytes" (left out when 0),
// "requiresConfirmation" and "canApply" (always), "error" (left out when
// none).
struct CapabilityActionPlan {
  std::string capabilityKey;
  std::string action;
  std::optional<models::Capability> current;
  std::string target;
  std::string draftToken;
  int64_t requiredFreeBytes = 0;
  int64_t availableFreeBytes = 0;
  bool requiresConfirmation = false;
  bool canApply = false;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const CapabilityActionPlan& r);

// "plan" (left out when none), "changed" (always), "cancelled" (left out
// when false), "current" and "error" (left out when none).
struct CapabilityActionResult {
  std::optional<CapabilityActionPlan> plan;
  bool changed = false;
  bool cancelled = false;
  std::optional<models::Capability> current;
  std::optional<models::DevicePolicyError> error;
};
void to_json(json::Value& v, const CapabilityActionResult& r);

using CapabilityActionResponse = json::ResultReply<CapabilityActionResult>;

}  // namespace tl::gateway
