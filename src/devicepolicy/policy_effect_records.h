// Records of a device's network policy effect: what the user asked for, what
// the router wrote, and what can be seen of the device taking it up. The
// same records are the reply's "path"."effect" and the members of the effects
// file (device-policy-effects-v1.json).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/json.h"

namespace tl::devicepolicy {

// Applied "state".
inline constexpr std::string_view kEffectServerApplied = "server_applied";
inline constexpr std::string_view kEffectApplyFailed = "apply_failed";
// Made up on read when no stored record can be used; never stored.
inline constexpr std::string_view kEffectServerConfigurationObserved = "server_configuration_observed";

// Observed "state".
inline constexpr std::string_view kObservedPendingRenewal = "pending_renewal";
inline constexpr std::string_view kObservedLeaseUnverifiable = "lease_observed_unverifiable";
inline constexpr std::string_view kObservedUnverifiable = "unverifiable";
inline constexpr std::string_view kObservedError = "observation_error";
inline constexpr std::string_view kObservedFailed = "failed";

// Observed "reason" (a failed apply carries the reason its caller passes).
inline constexpr std::string_view kReasonDeviceRenewalRequired = "device_renewal_required";
inline constexpr std::string_view kReasonGatewayAndDnsUnverifiable = "terminal_gateway_and_dns_unverifiable";
inline constexpr std::string_view kReasonLeaseSourceUnavailable = "lease_source_unavailable";
inline constexpr std::string_view kReasonLeaseReadFailed = "lease_read_failed";
inline constexpr std::string_view kReasonInvalidApplyTimestamp = "invalid_apply_timestamp";
inline constexpr std::string_view kReasonEffectStoreUnavailable = "effect_store_unavailable";
inline constexpr std::string_view kReasonNoApplyObservation = "no_apply_observation";
inline constexpr std::string_view kReasonServerApplyFailed = "server_apply_failed";

// Observed "source".
inline constexpr std::string_view kSourceDnsmasqLease = "dnsmasq_lease";

// "attentionReason".
inline constexpr std::string_view kAttentionApplyFailed = "network_policy_apply_failed";
inline constexpr std::string_view kAttentionWaitingForRenewal = "waiting_for_device_renewal";
inline constexpr std::string_view kAttentionObservationFailed = "observation_failed";

// A device's address reservation: "enabled", "assignedIP" (left out when
// empty), "bindIP" (the address is bound to the MAC), "hostname" (left out
// when empty).
struct DeviceAddressPolicy {
  bool enabled = false;
  std::string assigned_ip;
  bool bind_ip = false;
  std::string hostname;
  bool operator==(const DeviceAddressPolicy&) const = default;
};

// "targetId" (a gateway target id), "static", "updatedAt" (left out when
// empty).
struct DesiredNetworkPolicy {
  std::string target_id;
  DeviceAddressPolicy static_policy;
  std::string updated_at;
  bool operator==(const DesiredNetworkPolicy&) const = default;
};

// "targetId", "configVersion" (the network configuration version the apply
// produced or was planned against), "state", "appliedAt" (left out when
// empty).
struct AppliedNetworkConfiguration {
  std::string target_id;
  std::string config_version;
  std::string state;
  std::string applied_at;
  bool operator==(const AppliedNetworkConfiguration&) const = default;
};

// "state", then "reason", "source", "observedAt", each left out when empty.
struct ObservedNetworkEffect {
  std::string state;
  std::string reason;
  std::string source;
  std::string observed_at;
  bool operator==(const ObservedNetworkEffect&) const = default;
};

// "desired", "applied", "observed" (each null when absent, always written),
// "needsAttention" (always written), "attentionReason" (left out when
// empty). Times are UTC RFC 3339 with up to nine fraction digits
// (2026-01-05T08:00:01.5Z).
struct PolicyEffect {
  std::optional<DesiredNetworkPolicy> desired;
  std::optional<AppliedNetworkConfiguration> applied;
  std::optional<ObservedNetworkEffect> observed;
  bool needs_attention = false;
  std::string attention_reason;
  bool operator==(const PolicyEffect&) const = default;
};

void to_json(json::Value& v, const DeviceAddressPolicy& r);
Status FromJSON(const json::Value& v, DeviceAddressPolicy& r);
void to_json(json::Value& v, const DesiredNetworkPolicy& r);
Status FromJSON(const json::Value& v, DesiredNetworkPolicy& r);
void to_json(json::Value& v, const AppliedNetworkConfiguration& r);
Status FromJSON(const json::Value& v, AppliedNetworkConfiguration& r);
void to_json(json::Value& v, const ObservedNetworkEffect& r);
Status FromJSON(const json::Value& v, ObservedNetworkEffect& r);
void to_json(json::Value& v, const PolicyEffect& r);
Status FromJSON(const json::Value& v, PolicyEffect& r);

// One member of the effects file: {"effect": <PolicyEffect or null>}.
struct PolicyEffectRecord {
  std::optional<PolicyEffect> effect;
  bool operator==(const PolicyEffectRecord&) const = default;
};
void to_json(json::Value& v, const PolicyEffectRecord& r);
Status FromJSON(const json::Value& v, PolicyEffectRecord& r);

// The effects file: {"schemaVersion":1,"records":{<device id>:{"effect":...}}},
// compact, records in ascending byte order of their keys.
struct PolicyEffectDocument {
  int64_t schema_version = 1;
  std::map<std::string, PolicyEffectRecord> records;
};
void to_json(json::Value& v, const PolicyEffectDocument& r);
Status FromJSON(const json::Value& v, PolicyEffectDocument& r);

}  // namespace tl::devicepolicy
