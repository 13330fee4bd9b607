// Records of the device policy module that other modules exchange with it.
// Only the members the traffic quota enforcement reads and writes are here;
// the device policy module completes them (one record type per reply, never
// a second one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/staged_apply.h"

namespace tl::models {

// What the user can do about a capability: "enable", "install" (with the
// package "target") or "retry"; "target" left out when empty,
// "requiresConfirmation" when false.
struct CapabilityAction {
  std::string kind;
  std::string target;
  bool requiresConfirmation = false;
  bool operator==(const CapabilityAction&) const = default;
};
// A device-management feature as the LAN control page and the device policy
// replies show it. "state" ("available", "disabled", "not_installed",
// "unsupported", "error") always; "reason" and "actions" left out when
// empty, "desiredRetained" when false.
struct Capability {
  std::string state;
  std::string reason;
  std::vector<CapabilityAction> actions;
  bool desiredRetained = false;
  bool operator==(const Capability&) const = default;
};
void to_json(json::Value& v, const CapabilityAction& r);
void to_json(json::Value& v, const Capability& r);

// "networkAccess" (null when unset).
struct DevicePolicyAccess {
  std::optional<bool> network_access;
};

// A refusal of a device policy change: a reply code and a message; the
// error's text is the message alone. The modules copy it into the reply's
// DevicePolicyError.
struct PolicyError : ErrorDetail {
  PolicyError(std::string c, std::string m) : code(std::move(c)), message(std::move(m)) {}
  std::string code;
  std::string message;
};
Error MakePolicyError(std::string code, std::string message);
// The refusal carried by e (or by an error it wraps), or nullptr.
inline const PolicyError* FindPolicyError(const Error& e) { return e.Find<PolicyError>(); }

// "enabled", "uploadSpeed", "downloadSpeed" (whole Mbit/s; upload is the
// device's traffic towards the internet).
struct DeviceSpeedPolicy {
  bool enabled = false;
  int64_t upload_speed = 0;
  int64_t download_speed = 0;
};

// "deviceId", "kind" ("speed", "access", ...), "speed" and "access" (each
// left out when absent).
struct DevicePolicyApplyRequest {
  std::string device_id;
  std::string kind;
  std::optional<DeviceSpeedPolicy> speed;
  std::optional<DevicePolicyAccess> access;
};

// A device's policy: "displayName", "mac", "currentIPv4" (each left out when
// empty), "speed" and "access" (each left out when absent).
struct DevicePolicy {
  std::string display_name;
  std::string mac;
  std::string current_ipv4;
  std::optional<DeviceSpeedPolicy> speed;
  std::optional<DevicePolicyAccess> access;
};

// "policy" and "error", each left out when absent.
struct DevicePolicyResult {
  std::optional<DevicePolicy> policy;
  std::optional<DevicePolicyError> error;
};

// The envelope's keys, then "result" when present.
struct DevicePolicyResponse {
  json::JSONResponse envelope;
  std::optional<DevicePolicyResult> result;
};

void to_json(json::Value& v, const DevicePolicyAccess& r);
void to_json(json::Value& v, const DeviceSpeedPolicy& r);
void to_json(json::Value& v, const DevicePolicyApplyRequest& r);
void to_json(json::Value& v, const DevicePolicy& r);
void to_json(json::Value& v, const DevicePolicyResult& r);
void to_json(json::Value& v, const DevicePolicyResponse& r);
Status FromJSON(const json::Value& v, DevicePolicyAccess& r);
Status FromJSON(const json::Value& v, DeviceSpeedPolicy& r);
Status FromJSON(const json::Value& v, DevicePolicyApplyRequest& r);

}  // namespace tl::models
