// Which audit event an applying LAN control operation records after its
// module call: at most one, synchronously, before the reply goes out, and
// only for a clean result (no error, a result without "error"), or, for the
// operations of kAddressConflictRules, for a result refused with an address
// conflict. Operations without a rule record nothing (plans, the manual
// device add, the probe, the webhook change, ...).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"

namespace tl::lancontrol {

enum class AuditWhen {
  kCleanResult,          // every clean result, changed or not
  kCleanChangedResult,   // a clean result with "changed" true
};

struct AuditRule {
  std::string_view operation;
  AuditWhen when;
  std::string_view resource;
  std::string_view action;
  std::string_view state;
};

// The device id and reason come from the request (the operation says which
// of its fields).
// (Sized by its rows, so rows added by different changes merge cleanly.)
inline constexpr auto kAuditRules = std::to_array<AuditRule>({
    {"PostTrafficQuotaV2", AuditWhen::kCleanResult, "traffic_quota", "policy_changed", "success"},
    {"PostGatewayAssignmentApplyV2", AuditWhen::kCleanResult, "gateway_assignment", "policy_changed", "success"},
    {"PostGatewayTargetApplyV2", AuditWhen::kCleanChangedResult, "gateway_target", "policy_changed", "success"},
    {"PostDeviceNetworkPolicyApplyV2", AuditWhen::kCleanChangedResult, "device_network_policy", "policy_changed",
     "success"},
    {"PostFloatingGatewayApplyV2", AuditWhen::kCleanChangedResult, "floating_gateway", "policy_changed", "success"},
    {"PostNetworkRulesApplyV2", AuditWhen::kCleanResult, "network_rules", "policy_changed", "success"},
    {"PostLanDHCPSettingsApplyV2", AuditWhen::kCleanChangedResult, "lan_dhcp", "policy_changed", "success"},
    {"PostDeviceRestrictionsApplyV2", AuditWhen::kCleanChangedResult, "device_restrictions", "policy_changed",
     "success"},
    {"PostDevicePolicyV2", AuditWhen::kCleanChangedResult, "device_policy", "policy_changed", "success"},
    {"PostDeviceGroupsV2", AuditWhen::kCleanResult, "device_groups", "policy_changed", "success"},
});

// Operations whose refusal with an address conflict (IsAddressConflict) is an
// event of its own, with the request's device id and no reason; "when" is
// not read.
inline constexpr std::array<AuditRule, 2> kAddressConflictRules = {{
    // Never met as things stand: the network policy module answers an
    // address conflict with the code "address_conflict".
    {"PostDeviceNetworkPolicyApplyV2", AuditWhen::kCleanResult, "address_reservation", "address_conflict", "rejected"},
    {"PostDevicePolicyV2", AuditWhen::kCleanResult, "address_reservation", "address_conflict", "rejected"},
}};

// Code exactly "conflict" and a message that, lower-cased, names an IPv4
// address (a stale version or a reused key is no address conflict).
inline bool IsAddressConflict(std::string_view code, std::string_view message) {
  return code == "conflict" && AsciiLower(message).find("ipv4 address") != std::string::npos;
}

constexpr const AuditRule* AuditRuleFor(std::string_view operation) {
  for (const AuditRule& r : kAuditRules) {
    if (r.operation == operation) return &r;
  }
  return nullptr;
}

constexpr const AuditRule* AddressConflictRuleFor(std::string_view operation) {
  for (const AuditRule& r : kAddressConflictRules) {
    if (r.operation == operation) return &r;
  }
  return nullptr;
}

// What an applying operation's module call gave back, as far as the audit
// rules read it.
struct AuditOutcome {
  bool call_failed = false;   // the module call itself returned an error
  bool has_result = true;     // the reply holds a result
  bool changed = false;       // the result's "changed" (false when it has none)
  bool has_error = false;     // the result holds an "error"
  std::string_view error_code;
  std::string_view error_message;
};

// The event an operation's outcome is due, if any. A module error records
// nothing, even beside a clean result; an address-conflict refusal is
// checked first and records no reason.
struct AuditEvent {
  const AuditRule* rule;
  bool with_reason;
};
inline std::optional<AuditEvent> AuditEventFor(std::string_view operation, const AuditOutcome& outcome) {
  if (outcome.call_failed || !outcome.has_result) return std::nullopt;
  const AuditRule* conflict = AddressConflictRuleFor(operation);
  if (conflict != nullptr && outcome.has_error && IsAddressConflict(outcome.error_code, outcome.error_message)) {
    return AuditEvent{conflict, false};
  }
  const AuditRule* rule = AuditRuleFor(operation);
  if (rule == nullptr || outcome.has_error) return std::nullopt;
  if (rule->when == AuditWhen::kCleanChangedResult && !outcome.changed) return std::nullopt;
  return AuditEvent{rule, true};
}

}  // namespace tl::lancontrol
