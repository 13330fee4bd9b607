// The LAN control area's records: its replies are the shared device modules'
// records (the inventory list, classification and profile replies).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devicepolicy/device_policy_records.h"
#include "devicepolicy/network_policy_records.h"
#include "devicepolicy/device_groups_records.h"
#include "devicepolicy/policy_bundle_records.h"
#include "devices/device_inventory_records.h"
#include "devices/device_profile_records.h"
#include "devices/network_audit_records.h"
#include "devicepolicy/network_rules_records.h"
#include "dhcp/dhcp_records.h"
#include "dhcp/router_context_records.h"
#include "gateway/capability_action_records.h"
#include "gateway/floating_gateway_records.h"
#include "gateway/gateway_records.h"
#include "json/envelope.h"
#include "modules/lancontrol/lan_device_migration_records.h"
#include "models/device_policy.h"
#include "models/staged_apply.h"
#include "policystore/speed_limit.h"
#include "ratelimit/migration_records.h"
#include "ratelimit/settings_records.h"
#include "traffic/device_traffic_records.h"
#include "traffic/insights_records.h"
#include "traffic/traffic_records.h"

namespace tl::lancontrol {

// The list as published by the inventory; it never changes afterwards.
using DeviceInventoryReply = std::shared_ptr<const devices::DeviceInventoryResponse>;
using devices::DeviceInventoryAddRequest;

using devices::DeviceClassificationApplyRequest;
using devices::DeviceClassificationResponse;
using devices::DeviceProfileApplyRequest;
using devices::DeviceProfileResponse;

using devices::AdvancedCapability;
using devices::AdvancedNetworkResponse;
using devices::AdvancedNetworkResult;
using devices::WebhookConfig;

using dhcp::RouterContextResponse;

using devicepolicy::DeviceGroupsResponse;
using devicepolicy::DeviceGroupsResult;
using devicepolicy::PolicyBundleResponse;
using devicepolicy::PolicyImportRequest;
using policystore::DeviceGroupMutationRequest;

using models::Capability;
using models::CapabilityAction;

using ratelimit::RateLimitMigrationRequest;
using ratelimit::RateLimitMigrationResponse;
using ratelimit::RateLimitMigrationResult;
using ratelimit::RateLimitMigrationRollbackRequest;
using ratelimit::RateLimitSettingsRequest;
using ratelimit::RateLimitSettingsResponse;
using ratelimit::RateLimitSettingsResult;
using devicepolicy::DeviceNetworkPolicyApplyRequest;
using devicepolicy::DeviceNetworkPolicyPlanResponse;
using devicepolicy::DeviceNetworkPolicyResponse;
using devicepolicy::DevicePolicyRulesResponse;
using devicepolicy::DeviceRestrictionPlanResponse;
using models::DevicePolicyApplyRequest;
using models::DevicePolicyResponse;

using gateway::CapabilityActionRequest;
using gateway::CapabilityActionResponse;
using gateway::FloatingGatewayApplyRequest;
using gateway::FloatingGatewayDrillResponse;
using gateway::FloatingGatewayResponse;
using gateway::GatewayAssignmentApplyResponse;
using gateway::GatewayAssignmentApplyResult;
using gateway::GatewayAssignmentPlan;
using gateway::GatewayAssignmentPlanResponse;
using gateway::GatewayAssignmentRequest;
using gateway::GatewayReferencesResponse;
using gateway::GatewayTargetListResponse;
using gateway::GatewayTargetMutationApplyResponse;
using gateway::GatewayTargetMutationApplyResult;
using gateway::GatewayTargetMutationPlan;
using gateway::GatewayTargetMutationPlanResponse;
using gateway::GatewayTargetMutationRequest;

using devicepolicy::NetworkRulesBulkRequest;
using devicepolicy::NetworkRulesBulkResponse;
using devicepolicy::NetworkRulesResponse;

using dhcp::LANCtrlStaticAssignedResponse;
using dhcp::LANStaticAssigned;

// First-generation write requests; a missing key gives the zero value.
struct LANCtrlDhcpTagConfigRequest {
  std::string action;
  std::vector<std::string> dhcpOption;
  std::string tagName;
  std::string tagTitle;
};
struct LANCtrlDhcpGatewayConfigRequest {
  bool dhcpEnabled = false;
  std::string dhcpGateway;
};
Status FromJSON(const json::Value& v, LANCtrlDhcpTagConfigRequest& r);
Status FromJSON(const json::Value& v, LANCtrlDhcpGatewayConfigRequest& r);

// A successful first-generation write: {}.
using WriteReply = json::JSONResponse;

using policystore::LANCtrlSpeedLimitItem;
// The limited and blocked devices: "result" always, [] when none.
using LANCtrlSpeedLimitResponse = json::AlwaysResultReply<std::vector<LANCtrlSpeedLimitItem>>;

// Request of "enableFloatGateway/" ("installed" is not read) and the
// floating-gateway record of the global configuration; each key left out
// when empty.
struct LANCtrlFloatGatewayModule {
  std::string checkIP;
  std::string checkUrl;
  int64_t checkUrlTimeout = 0;
  bool enabled = false;
  bool installed = false;
  std::string role;
  std::string setIP;
};
Status FromJSON(const json::Value& v, LANCtrlFloatGatewayModule& r);
void to_json(json::Value& v, const LANCtrlFloatGatewayModule& r);

// "items" (by capability name), then the same objects under their own keys:
// "internetAccess", "speedLimit" and "floatGateway" (both always written),
// "trafficInsights".
struct DeviceManagementCapabilities {
  std::map<std::string, Capability> items;
  std::optional<Capability> internetAccess;
  Capability speedLimit;
  Capability floatGateway;
  std::optional<Capability> trafficInsights;
};
// "gateway", "title", each left out when empty.
struct LANDhcpGatewaySel {
  std::string gateway;
  std::string title;
  bool operator==(const LANDhcpGatewaySel&) const = default;
};
// "dhcpEnabled" (left out when false), "dhcpGateway" (left out when empty),
// "gatewaySels" (always).
struct LANDhcpGlobalConfig {
  bool dhcpEnabled = false;
  std::string dhcpGateway;
  std::vector<LANDhcpGatewaySel> gatewaySels;
};
// "id", "available", "installed" always; "reason" left out when empty.
struct RateLimitProviderOption {
  std::string id;
  bool available = false;
  bool installed = false;
  std::string reason;
  bool operator==(const RateLimitProviderOption&) const = default;
};
// Each key left out when empty.
struct LANCtrlSpeedLimitModule {
  int64_t downloadSpeed = 0;
  bool enabled = false;
  bool installed = false;
  int64_t uploadSpeed = 0;
  std::string provider;
  std::vector<RateLimitProviderOption> providers;
};
// The LAN control page's global configuration; each key left out when empty.
struct LANCtrlGlobalConfig {
  std::optional<DeviceManagementCapabilities> capabilities;
  std::optional<LANDhcpGlobalConfig> dhcpGlobal;
  std::vector<dhcp::LANCtrlDhcpTagInfo> dhcpTags;
  std::optional<LANCtrlFloatGatewayModule> floatGateway;
  std::optional<LANCtrlSpeedLimitModule> speedLimit;
};
using LANCtrlGlobalConfigResponse = json::ResultReply<LANCtrlGlobalConfig>;
void to_json(json::Value& v, const DeviceManagementCapabilities& r);
void to_json(json::Value& v, const LANDhcpGatewaySel& r);
void to_json(json::Value& v, const LANDhcpGlobalConfig& r);
void to_json(json::Value& v, const RateLimitProviderOption& r);
void to_json(json::Value& v, const LANCtrlSpeedLimitModule& r);
void to_json(json::Value& v, const LANCtrlGlobalConfig& r);
// The request of "enableSpeedLimit/" (only "downloadSpeed", "uploadSpeed"
// and "enabled" are read; the rest is decoded for its types alone).
Status FromJSON(const json::Value& v, RateLimitProviderOption& r);
Status FromJSON(const json::Value& v, LANCtrlSpeedLimitModule& r);

// Request of "speedsForOneDevice/".
struct SpeedsForOneDeviceRequest {
  std::string ip;
};
Status FromJSON(const json::Value& v, SpeedsForOneDeviceRequest& r);
using traffic::DeviceSpeedStatsResponse;
using traffic::NetworkStatisticsResponse;

// One LAN neighbour of "listDevices/", every key left out when empty
// ("hostImg" is never filled).
struct LANDevice {
  int64_t downloadSpeed = 0;
  std::string downloadSpeedStr;
  std::string hostImg;
  std::string hostname;
  std::string intr;  // "lan", or "wifi" when associated with the router's radio
  std::string ip;
  std::string mac;   // trimmed, upper case
  std::string vendor;
  std::optional<LANCtrlSpeedLimitItem> speedLimit;
  std::optional<LANStaticAssigned> staticAssigned;
  int64_t uploadSpeed = 0;
  std::string uploadSpeedStr;
};
// "devices" and "dhcpTags", each left out when empty.
struct LANDeviceResponseResult {
  std::vector<LANDevice> devices;
  std::vector<dhcp::LANCtrlDhcpTagInfo> dhcpTags;
};
using LANDeviceResponse = json::ResultReply<LANDeviceResponseResult>;
void to_json(json::Value& v, const LANDevice& r);
void to_json(json::Value& v, const LANDeviceResponseResult& r);

using traffic::DeviceTrafficResponse;
using traffic::TrafficInsightsResponse;
using traffic::TrafficQuotaRequest;

// The MAC vendor table's load: "entries", "sourceBytes", "loadDurationMs"
// (whole milliseconds, truncated), "heapAllocBytes".
struct DeviceOUIRuntimeDiagnostics {
  int64_t entries = 0;
  int64_t source_bytes = 0;
  int64_t load_duration_ms = 0;
  int64_t heap_alloc_bytes = 0;
};

// "inventory", "traffic", "sampler", "oui".
struct DeviceRuntimeDiagnostics {
  devices::DeviceInventoryRuntimeDiagnostics inventory;
  traffic::DeviceTrafficRuntimeDiagnostics traffic;
  traffic::DeviceSamplerRuntimeDiagnostics sampler;
  DeviceOUIRuntimeDiagnostics oui;
};
using DeviceRuntimeDiagnosticsResponse = json::ResultReply<DeviceRuntimeDiagnostics>;

// "deviceId", "address", "scheme", "port" (an integer).
struct ManagementProbeRequest {
  std::string device_id;
  std::string address;
  std::string scheme;
  int64_t port = 0;
};

// "reachable" and "durationMs" always; "statusCode" (left out when 0),
// "url" and "error" left out when empty.
struct ManagementProbeResult {
  bool reachable = false;
  int64_t status_code = 0;
  std::string url;
  int64_t duration_ms = 0;
  std::optional<models::DevicePolicyError> error;
};
using ManagementProbeResponse = json::ResultReply<ManagementProbeResult>;

void to_json(json::Value& v, const ManagementProbeRequest& r);
Status FromJSON(const json::Value& v, ManagementProbeRequest& r);
void to_json(json::Value& v, const ManagementProbeResult& r);
void to_json(json::Value& v, const DeviceOUIRuntimeDiagnostics& r);
void to_json(json::Value& v, const DeviceRuntimeDiagnostics& r);

// ---- LAN DHCP settings, second generation ----

// Every key always written: "enabled", "poolStart", "poolEnd", "leaseTime"
// (a number and "m" or "h"), "defaultTargetId" (the gateway target whose
// address DHCP hands out as router; "self" is the router itself).
struct LanDHCPSettings {
  bool enabled = false;
  std::string pool_start;
  std::string pool_end;
  std::string lease_time;
  std::string default_target_id;
  bool operator==(const LanDHCPSettings&) const = default;
};
// Body of plan and apply: "settings" (may be null), "confirmDisable" (left
// out when false), "expectedVersion" and "idempotencyKey" (left out when
// empty). Its compact encoding is the journal payload of an apply.
struct LanDHCPSettingsApplyRequest {
  std::optional<LanDHCPSettings> settings;
  bool confirm_disable = false;
  std::string expected_version;
  std::string idempotency_key;
};
// "address", "kind" (both always): kind "router", "gateway_target",
// "floating_gateway", "gateway_node" or "address_reservation".
struct LanDHCPConflict {
  std::string address;
  std::string kind;
  bool operator==(const LanDHCPConflict&) const = default;
};
// "settings" (left out when null), "version", "editable", "readOnlyReason"
// (left out when empty), "affectedDevices", "recoveryGuidance" (left out
// when empty), "conflicts" and "reloadServices" (always, [] when empty),
// "canApply", "changed", "transaction" and "error" (left out when absent).
struct LanDHCPSettingsResult {
  std::optional<LanDHCPSettings> settings;
  std::string version;
  bool editable = false;
  std::string read_only_reason;
  int64_t affected_devices = 0;
  std::string recovery_guidance;
  std::vector<LanDHCPConflict> conflicts;
  std::vector<std::string> reload_services;
  bool can_apply = false;
  bool changed = false;
  std::optional<models::TaskTransaction> transaction;
  std::optional<models::DevicePolicyError> error;
};
using LanDHCPSettingsResponse = json::ResultReply<LanDHCPSettingsResult>;

void to_json(json::Value& v, const LanDHCPSettings& r);
Status FromJSON(const json::Value& v, LanDHCPSettings& r);
void to_json(json::Value& v, const LanDHCPSettingsApplyRequest& r);
Status FromJSON(const json::Value& v, LanDHCPSettingsApplyRequest& r);
void to_json(json::Value& v, const LanDHCPConflict& r);
void to_json(json::Value& v, const LanDHCPSettingsResult& r);

}  // namespace tl::lancontrol
