// Records of the device policy module that other modules exchange with it:
// its request, the device's policy and the reply (one record type per reply,
// never a second one).
#pragma once

#include <cstdint>
#include <map>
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

// "networkAccess", always written: true lets the device reach the internet,
// false blocks it.
struct DeviceAccessPolicy {
  bool network_access = false;
  bool operator==(const DeviceAccessPolicy&) const = default;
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
// device's traffic towards the internet), all always written.
struct DeviceSpeedPolicy {
  bool enabled = false;
  int64_t upload_speed = 0;
  int64_t download_speed = 0;
  bool operator==(const DeviceSpeedPolicy&) const = default;
};

// The reservation of the device's MAC to an IPv4 address, with an optional
// DHCP host name and tag: "enabled", "assignedIP", "bindIP", "hostname",
// "tagName", "tagTitle"; the four texts left out when empty.
struct DeviceStaticPolicy {
  bool enabled = false;
  std::string assigned_ip;
  bool bind_ip = false;
  std::string hostname;
  std::string tag_name;
  std::string tag_title;
  bool operator==(const DeviceStaticPolicy&) const = default;
};

// How far a device's speed limit is really in effect through the rate-limit
// provider in force ("rateLimit" of a device policy); keys in declaration
// order, "targetId", "gateway", "reason", "ipv4", "warnings" and
// "observedAt" left out when empty.
struct RateLimitEnforcement {
  std::string provider;
  std::string executionNode;
  std::string targetId;
  std::string gateway;
  std::string state;
  std::string reason;
  bool configured = false;
  bool loaded = false;
  bool verified = false;
  bool canApply = false;
  std::string addressState;
  std::string ipv4;
  std::string ipv6State;
  std::string offloadState;
  std::vector<std::string> warnings;
  std::string observedAt;
  bool operator==(const RateLimitEnforcement&) const = default;
};

// One change of one device: "deviceId", "kind" ("speed", "access" or
// "static"), "idempotencyKey" (left out when empty: an untracked task),
// "static", "speed", "access" (each left out when absent; the kind's own is
// required), "expectedVersion" (left out when empty). Its encoding is the
// journal payload, so the order and omit rules are part of the fingerprint.
struct DevicePolicyApplyRequest {
  std::string device_id;
  std::string kind;
  std::string idempotency_key;
  std::optional<DeviceStaticPolicy> static_policy;
  std::optional<DeviceSpeedPolicy> speed;
  std::optional<DeviceAccessPolicy> access;
  std::string expected_version;
};

// A device's policy: "deviceId", "displayName", "mac", "currentIPv4" (these
// three left out when empty), "static", "speed" (null when absent),
// "rateLimit" (left out when absent), "access" (null when absent),
// "capabilities" (kind -> capability), "version".
struct DevicePolicy {
  std::string device_id;
  std::string display_name;
  std::string mac;
  std::string current_ipv4;
  std::optional<DeviceStaticPolicy> static_policy;
  std::optional<DeviceSpeedPolicy> speed;
  std::optional<RateLimitEnforcement> rate_limit;
  std::optional<DeviceAccessPolicy> access;
  std::map<std::string, Capability> capabilities;
  std::string version;
};

// "policy", "changed", "error", "transaction", each left out when empty or
// false.
struct DevicePolicyResult {
  std::optional<DevicePolicy> policy;
  bool changed = false;
  std::optional<DevicePolicyError> error;
  std::optional<TaskTransaction> transaction;
};

// The envelope's keys ("error", "scope", "success", each left out when
// empty), then "result" when present.
struct DevicePolicyResponse {
  json::JSONResponse envelope;
  std::optional<DevicePolicyResult> result;
};

void to_json(json::Value& v, const DeviceAccessPolicy& r);
void to_json(json::Value& v, const DeviceSpeedPolicy& r);
void to_json(json::Value& v, const DeviceStaticPolicy& r);
void to_json(json::Value& v, const RateLimitEnforcement& r);
void to_json(json::Value& v, const DevicePolicyApplyRequest& r);
void to_json(json::Value& v, const DevicePolicy& r);
void to_json(json::Value& v, const DevicePolicyResult& r);
void to_json(json::Value& v, const DevicePolicyResponse& r);
Status FromJSON(const json::Value& v, DeviceAccessPolicy& r);
Status FromJSON(const json::Value& v, DeviceSpeedPolicy& r);
Status FromJSON(const json::Value& v, DeviceStaticPolicy& r);
Status FromJSON(const json::Value& v, DevicePolicyApplyRequest& r);

}  // namespace tl::models
