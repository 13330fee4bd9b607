// The LAN control area's Backend: the operations its routes call, over
// decoded records. service/lancontrol_backend.h implements it; the routes
// decode the request and pass the record on (routes.h has the table).
//
// An operation returns its module's reply and error unchanged. Refusals of a
// second-generation module are normal replies with "result"."error"; an
// error means the module could not run at all and becomes the failure
// envelope.
#pragma once

#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "modules/lancontrol/records.h"

namespace tl::lancontrol {

class Backend {
 public:
  virtual ~Backend() = default;
  // GET "v2/devices/": the device inventory.
  virtual Result<DeviceInventoryReply> GetDeviceInventoryV2(const Context& ctx) = 0;
  // POST "v2/devices/": adds a device by MAC.
  virtual Result<DeviceInventoryReply> PostDeviceInventoryV2(const Context& ctx,
                                                             const DeviceInventoryAddRequest& req) = 0;
  // GET "v2/device-classification/?deviceId=": a device's classification and
  // category override.
  virtual Result<DeviceClassificationResponse> GetDeviceClassificationV2(const Context& ctx,
                                                                         std::string_view device_id) = 0;
  // POST "v2/device-classification/": sets or resets the category override.
  virtual Result<DeviceClassificationResponse> PostDeviceClassificationV2(
      const Context& ctx, const DeviceClassificationApplyRequest& req) = 0;
  // GET "v2/device-profile/?deviceId=": a device's profile.
  virtual Result<DeviceProfileResponse> GetDeviceProfileV2(const Context& ctx, std::string_view device_id) = 0;
  // POST "v2/device-profile/": a journalled profile change (task "profile").
  virtual Result<DeviceProfileResponse> PostDeviceProfileV2(const Context& ctx,
                                                            const DeviceProfileApplyRequest& req) = 0;
  // GET "v2/router-context/?lan=": topology and DHCP authority of a LAN;
  // "invalid LAN identifier" is its only error.
  virtual Result<RouterContextResponse> GetRouterContextV2(const Context& ctx, std::string_view lan) = 0;
  // GET "speedsForDevices/": every LAN host's newest rate; never fails.
  virtual Result<DeviceSpeedStatsResponse> GetSpeedsForAllDevice(const Context& ctx) = 0;
  // POST "speedsForOneDevice/": one host's throughput history ("IP is
  // required" for an empty "ip").
  virtual Result<NetworkStatisticsResponse> GetSpeedsForOneDevice(const Context& ctx,
                                                                  const SpeedsForOneDeviceRequest& req) = 0;
  // POST "enableSpeedLimit/": the global speed-limit switch through the
  // rate-limit settings module ("installed", "provider" and "providers" of
  // the request are not read).
  virtual Result<WriteReply> PostLanEnableSpeedLimit(const Context& ctx, const LANCtrlSpeedLimitModule& req) = 0;
  // POST "v2/rate-limit-settings/plan/": the provider and eqos's switch and
  // bandwidths, planned (nothing changes).
  virtual Result<RateLimitSettingsResponse> PostRateLimitSettingsPlanV2(const Context& ctx,
                                                                        const RateLimitSettingsRequest& req) = 0;
  // POST "v2/rate-limit-settings/apply/": the same under the journal (task
  // "rate_limit_settings"); no audit event.
  virtual Result<RateLimitSettingsResponse> PostRateLimitSettingsApplyV2(const Context& ctx,
                                                                         const RateLimitSettingsRequest& req) = 0;
  // GET "listDevices/": the LAN's neighbours with their names, rates,
  // assignments and limits, and the DHCP tags.
  virtual Result<LANDeviceResponse> GetLanListDevices(const Context& ctx) = 0;
  // POST "dhcpTagsConfig/": adds, modifies or deletes a DHCP tag.
  virtual Result<WriteReply> PostLanDhcpTagsConfig(const Context& ctx, const LANCtrlDhcpTagConfigRequest& req) = 0;
  // POST "dhcpGatewayConfig/": the LAN's DHCP switch and gateway options.
  virtual Result<WriteReply> PostLanDhcpGatewayConfig(const Context& ctx,
                                                      const LANCtrlDhcpGatewayConfigRequest& req) = 0;
  // POST "staticDeviceConfig/": a device's static assignment ("dhcpGateway"
  // of the request is not read).
  virtual Result<WriteReply> PostLanStaticDeviceConfig(const Context& ctx, const LANStaticAssigned& req) = 0;
  // GET "listStaticDevices/": the static assignments.
  virtual Result<LANCtrlStaticAssignedResponse> GetLanListStaticDevices(const Context& ctx) = 0;
  // POST "speedLimitConfig/": one device's limit or block ("enabled" and
  // "hostname" of the request are not read).
  virtual Result<WriteReply> PostLanSpeedLimitConfig(const Context& ctx, const LANCtrlSpeedLimitItem& req) = 0;
  // POST "enableFloatGateway/": the floating-gateway switch.
  virtual Result<WriteReply> PostLanEnableFloatGateway(const Context& ctx, const LANCtrlFloatGatewayModule& req) = 0;
  // GET "globalConfigs/": capabilities, DHCP tags and view, floating gateway
  // and speed-limit module; only the LAN status's error fails it.
  virtual Result<LANCtrlGlobalConfigResponse> GetLanGlobalConfigs(const Context& ctx) = 0;
  // GET "listSpeedLimitedDevices/": the limited and blocked devices.
  virtual Result<LANCtrlSpeedLimitResponse> GetLanListSpeedLimitedDevices(const Context& ctx) = 0;
  // GET "v2/device-traffic/": the per-device traffic report, which also feeds
  // the traffic history.
  virtual Result<DeviceTrafficResponse> GetDeviceTrafficV2(const Context& ctx) = 0;
  // GET "v2/device-diagnostics/": the device modules' runtime figures.
  virtual Result<DeviceRuntimeDiagnosticsResponse> GetDeviceRuntimeDiagnosticsV2(const Context& ctx) = 0;
  // GET "v2/gateway-targets/": the gateway targets with their reference
  // counts.
  virtual Result<GatewayTargetListResponse> GetGatewayTargetsV2(const Context& ctx) = 0;
  // POST "v2/gateway-assignment/plan/": a device's internet path, planned.
  virtual Result<GatewayAssignmentPlanResponse> PostGatewayAssignmentPlanV2(const Context& ctx,
                                                                            const GatewayAssignmentRequest& req) = 0;
  // POST "v2/gateway-assignment/apply/": the same, applied (one audit event
  // for every clean result).
  virtual Result<GatewayAssignmentApplyResponse> PostGatewayAssignmentApplyV2(const Context& ctx,
                                                                              const GatewayAssignmentRequest& req) = 0;
  // GET "v2/gateway-target-references/?targetId=": what uses a target.
  virtual Result<GatewayReferencesResponse> GetGatewayReferencesV2(const Context& ctx,
                                                                   std::string_view target_id) = 0;
  // POST "v2/gateway-target/plan/": a target create, update or delete,
  // planned.
  virtual Result<GatewayTargetMutationPlanResponse> PostGatewayTargetPlanV2(
      const Context& ctx, const GatewayTargetMutationRequest& req) = 0;
  // POST "v2/gateway-target/apply/": the same under the journal (task
  // "gateway_target"; an audit event when it changed something).
  virtual Result<GatewayTargetMutationApplyResponse> PostGatewayTargetApplyV2(
      const Context& ctx, const GatewayTargetMutationRequest& req) = 0;
  // GET "v2/device-network-policy/?deviceId=": a device's reservation and
  // internet path, with the targets and the effect of the last change.
  virtual Result<DeviceNetworkPolicyResponse> GetDeviceNetworkPolicyV2(const Context& ctx,
                                                                       std::string_view device_id) = 0;
  // POST "v2/device-network-policy/plan/": a reservation and path change,
  // planned (nothing written).
  virtual Result<DeviceNetworkPolicyPlanResponse> PostDeviceNetworkPolicyPlanV2(
      const Context& ctx, const DeviceNetworkPolicyApplyRequest& req) = 0;
  // POST "v2/device-network-policy/apply/" (and "v2/device-network-policy/",
  // which forwards here): the change under the journal (task "network"; an
  // audit event when it changed something).
  virtual Result<DeviceNetworkPolicyResponse> PostDeviceNetworkPolicyApplyV2(
      const Context& ctx, const DeviceNetworkPolicyApplyRequest& req) = 0;
  // POST "v2/device-restrictions/plan/": a speed or access change, planned
  // (nothing written).
  virtual Result<DeviceRestrictionPlanResponse> PostDeviceRestrictionsPlanV2(const Context& ctx,
                                                                             const DevicePolicyApplyRequest& req) = 0;
  // POST "v2/device-restrictions/apply/": a device policy change under the
  // journal (an audit event when it changed something).
  virtual Result<DevicePolicyResponse> PostDeviceRestrictionsApplyV2(const Context& ctx,
                                                                     const DevicePolicyApplyRequest& req) = 0;
  // GET "v2/floating-gateway/": the floating gateway's configuration and
  // status (also handed to the audit log's holder watch).
  virtual Result<FloatingGatewayResponse> GetFloatingGatewayV2(const Context& ctx) = 0;
  // POST "v2/floating-gateway/plan/": a floating gateway change, planned.
  virtual Result<FloatingGatewayResponse> PostFloatingGatewayPlanV2(const Context& ctx,
                                                                    const FloatingGatewayApplyRequest& req) = 0;
  // POST "v2/floating-gateway/apply/": the same, applied (an audit event
  // when it changed something).
  virtual Result<FloatingGatewayResponse> PostFloatingGatewayApplyV2(const Context& ctx,
                                                                     const FloatingGatewayApplyRequest& req) = 0;
  // GET "v2/floating-gateway/drill-plan/": the fixed failover drill plan.
  virtual Result<FloatingGatewayDrillResponse> GetFloatingGatewayDrillPlanV2(const Context& ctx) = 0;
  // GET "v2/network-rules/": every per-device rule (reservations, routes,
  // speed limits, blocks) with the list's version.
  virtual Result<NetworkRulesResponse> GetNetworkRulesV2(const Context& ctx) = 0;
  // POST "v2/network-rules/plan/": a bulk delete, planned (never writes).
  virtual Result<NetworkRulesBulkResponse> PostNetworkRulesPlanV2(const Context& ctx,
                                                                  const NetworkRulesBulkRequest& req) = 0;
  // POST "v2/network-rules/apply/": the same, applied (an audit event for
  // every clean result).
  virtual Result<NetworkRulesBulkResponse> PostNetworkRulesApplyV2(const Context& ctx,
                                                                   const NetworkRulesBulkRequest& req) = 0;
  // GET "v2/migration/plan/": the LAN device model migration's preview.
  virtual Result<LanDeviceMigrationResponse> GetLanDeviceMigrationPlanV2(const Context& ctx) = 0;
  // POST "v2/migration/apply/": the same, applied for the expected version
  // (writes only the receipt; no audit event).
  virtual Result<LanDeviceMigrationResponse> PostLanDeviceMigrationApplyV2(const Context& ctx,
                                                                           const LanDeviceMigrationRequest& req) = 0;
  // GET "v2/lan-dhcp-settings/": the LAN's DHCP settings with their version,
  // editability and the number of leased clients.
  virtual Result<LanDHCPSettingsResponse> GetLanDHCPSettingsV2(const Context& ctx) = 0;
  // POST "v2/lan-dhcp-settings/plan/": a change checked, never written.
  virtual Result<LanDHCPSettingsResponse> PostLanDHCPSettingsPlanV2(const Context& ctx,
                                                                    const LanDHCPSettingsApplyRequest& req) = 0;
  // POST "v2/lan-dhcp-settings/apply/": the same under the journal (task
  // "lan_dhcp"; an audit event when it changed something).
  virtual Result<LanDHCPSettingsResponse> PostLanDHCPSettingsApplyV2(const Context& ctx,
                                                                     const LanDHCPSettingsApplyRequest& req) = 0;
  // GET "v2/device-groups/": the group document with every concerned
  // device's effective policy, the events and the last reconciliation.
  virtual Result<DeviceGroupsResponse> GetDeviceGroupsV2(const Context& ctx) = 0;
  // POST "v2/device-groups/": one change of the document, then the devices
  // reconciled (an audit event for every clean result, changed or not).
  virtual Result<DeviceGroupsResponse> PostDeviceGroupsV2(const Context& ctx, const DeviceGroupMutationRequest& req) = 0;
  // GET "v2/traffic-insights/?deviceId=&range=": one device's history.
  virtual Result<TrafficInsightsResponse> GetTrafficInsightsV2(const Context& ctx, std::string_view device_id,
                                                               std::string_view range) = 0;
  // POST "v2/traffic-quota/": sets or removes one device's quota.
  virtual Result<TrafficInsightsResponse> PostTrafficQuotaV2(const Context& ctx, const TrafficQuotaRequest& req) = 0;
  // GET "v2/advanced-network/?deviceId=": the capability map, recent audit
  // events and the webhook view. An ended context is its error.
  virtual Result<AdvancedNetworkResponse> GetAdvancedNetworkV2(const Context& ctx, std::string_view device_id) = 0;
  // POST "v2/management-probe/": whether a device's web interface answers.
  virtual Result<ManagementProbeResponse> PostManagementProbeV2(const Context& ctx,
                                                                const ManagementProbeRequest& req) = 0;
  // POST "v2/network-webhook/": the audit webhook's settings. An ended
  // context is its error.
  virtual Result<AdvancedNetworkResponse> PostNetworkWebhookV2(const Context& ctx, const WebhookConfig& config) = 0;
  // GET "v2/rate-limit-migration/plan/": every bandix rule classified for
  // the move to the native daemon.
  virtual Result<RateLimitMigrationResponse> GetRateLimitMigrationPlanV2(const Context& ctx) = 0;
  // POST "v2/rate-limit-migration/apply/": the convertible rules become the
  // daemon's set and the provider "tessalune-native", with a receipt.
  virtual Result<RateLimitMigrationResponse> PostRateLimitMigrationApplyV2(const Context& ctx,
                                                                           const RateLimitMigrationRequest& req) = 0;
  // POST "v2/rate-limit-migration/rollback/": the daemon's previous set and
  // the previous provider back from the receipt.
  virtual Result<RateLimitMigrationResponse> PostRateLimitMigrationRollbackV2(
      const Context& ctx, const RateLimitMigrationRollbackRequest& req) = 0;
  // GET "v2/policy-bundle/": the device groups and traffic quotas as one
  // bundle.
  virtual Result<PolicyBundleResponse> GetPolicyBundleV2(const Context& ctx) = 0;
  // POST "v2/policy-import/plan/": a bundle checked, counted and checksummed;
  // nothing written.
  virtual Result<PolicyBundleResponse> PostPolicyImportPlanV2(const Context& ctx, const PolicyImportRequest& req) = 0;
  // POST "v2/policy-import/apply/": a confirmed bundle imported (the module
  // records its own audit event; the facade none).
  virtual Result<PolicyBundleResponse> PostPolicyImportApplyV2(const Context& ctx, const PolicyImportRequest& req) = 0;
  // GET "v2/device-policy/?deviceId=": a device's policy with its version.
  virtual Result<DevicePolicyResponse> GetDevicePolicyV2(const Context& ctx, std::string_view device_id) = 0;
  // POST "v2/device-policy/": the same change as the restrictions apply (an
  // audit event when it changed something, or an address conflict event).
  virtual Result<DevicePolicyResponse> PostDevicePolicyV2(const Context& ctx, const DevicePolicyApplyRequest& req) = 0;
  // GET "v2/device-policy/rules/": every reservation and speed-limit item.
  virtual Result<DevicePolicyRulesResponse> GetDevicePolicyRulesV2(const Context& ctx) = 0;
  // POST "v2/capability-action/plan/": installing or enabling a feature's
  // optional component, planned (nothing changes).
  virtual Result<CapabilityActionResponse> PostCapabilityActionPlanV2(const Context& ctx,
                                                                      const CapabilityActionRequest& req) = 0;
  // POST "v2/capability-action/apply/": the same, confirmed, run and waited
  // for (no audit event).
  virtual Result<CapabilityActionResponse> PostCapabilityActionApplyV2(const Context& ctx,
                                                                       const CapabilityActionRequest& req) = 0;
};

}  // namespace tl::lancontrol
