// The LAN control area's operations over the shared modules: thin facades
// that reach their module through its accessor on every call and return the
// module's reply unchanged. No module call runs under the back end's mutex.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "devicepolicy/device_policy_store.h"
#include "dhcp/dhcp_config_store.h"
#include "devicepolicy/rate_limit_settings.h"
#include "devicepolicy/network_rules_store.h"
#include "dhcp/static_assignment.h"
#include "gateway/capability_action.h"
#include "modules/lancontrol/backend.h"
#include "modules/lancontrol/float_gateway.h"
#include "modules/lancontrol/global_config.h"
#include "modules/lancontrol/lan_device_list.h"
#include "modules/lancontrol/speed_limit_service.h"
#include "service/shared_modules.h"

namespace tl::service {

class LanControlBackend final : public lancontrol::Backend {
 public:
  // modules outlives this backend (both belong to the ServiceBackend).
  // The first generation's stateless DHCP parts, built once by the back end.
  struct DhcpParts {
    std::shared_ptr<dhcp::DhcpConfigStore> store;
    std::shared_ptr<dhcp::LanStatusReader> status;
    std::shared_ptr<dhcp::StaticAssignmentWriteStore> static_store;
    std::shared_ptr<dhcp::StaticAssignmentTagValidator> static_tags;
  };
  // The stateless parts of the speed limits, blocks and floating switch.
  struct SpeedParts {
    std::shared_ptr<lancontrol::LanSpeedLimitWriteStore> write_store;
    std::shared_ptr<lancontrol::LanPackageApply> apply;
    std::shared_ptr<lancontrol::LanSpeedLimitRuleStore> rules;
    std::shared_ptr<lancontrol::LanSpeedLimitedDeviceInventoryReader> inventory;
    std::shared_ptr<lancontrol::SpeedLimitHostnameReader> hostnames;
    std::shared_ptr<lancontrol::LanFloatGatewayWriteStore> float_store;
    // The global configuration's readers (the LAN status is DhcpParts').
    std::shared_ptr<lancontrol::LanDhcpStateReader> dhcp_state;
    std::shared_ptr<lancontrol::SkavelReader> skavel;
    std::shared_ptr<lancontrol::SpeedLimitReader> speed_status;
    std::shared_ptr<lancontrol::RateLimitProviderChecks> providers;
  };
  // The device list's factory: a new service on every call.
  struct ListParts {
    std::function<std::shared_ptr<lancontrol::LanDeviceListFacade>()> new_device_list;
  };
  LanControlBackend(SharedModules& modules, DhcpParts dhcp, SpeedParts speed, ListParts list = {})
      : modules_(modules), dhcp_(std::move(dhcp)), speed_(std::move(speed)), list_(std::move(list)) {}

  Result<lancontrol::DeviceInventoryReply> GetDeviceInventoryV2(const Context& ctx) override;
  Result<lancontrol::DeviceInventoryReply> PostDeviceInventoryV2(
      const Context& ctx, const lancontrol::DeviceInventoryAddRequest& req) override;
  Result<lancontrol::DeviceClassificationResponse> GetDeviceClassificationV2(const Context& ctx,
                                                                             std::string_view device_id) override;
  Result<lancontrol::DeviceClassificationResponse> PostDeviceClassificationV2(
      const Context& ctx, const lancontrol::DeviceClassificationApplyRequest& req) override;
  Result<lancontrol::DeviceProfileResponse> GetDeviceProfileV2(const Context& ctx,
                                                               std::string_view device_id) override;
  Result<lancontrol::DeviceProfileResponse> PostDeviceProfileV2(
      const Context& ctx, const lancontrol::DeviceProfileApplyRequest& req) override;
  Result<lancontrol::RouterContextResponse> GetRouterContextV2(const Context& ctx, std::string_view lan) override;
  Result<lancontrol::DeviceSpeedStatsResponse> GetSpeedsForAllDevice(const Context& ctx) override;
  Result<lancontrol::NetworkStatisticsResponse> GetSpeedsForOneDevice(
      const Context& ctx, const lancontrol::SpeedsForOneDeviceRequest& req) override;
  Result<lancontrol::WriteReply> PostLanEnableSpeedLimit(const Context& ctx,
                                                         const lancontrol::LANCtrlSpeedLimitModule& req) override;
  Result<lancontrol::RateLimitSettingsResponse> PostRateLimitSettingsPlanV2(
      const Context& ctx, const lancontrol::RateLimitSettingsRequest& req) override;
  Result<lancontrol::RateLimitSettingsResponse> PostRateLimitSettingsApplyV2(
      const Context& ctx, const lancontrol::RateLimitSettingsRequest& req) override;
  Result<lancontrol::LANDeviceResponse> GetLanListDevices(const Context& ctx) override;
  Result<lancontrol::WriteReply> PostLanDhcpTagsConfig(const Context& ctx,
                                                       const lancontrol::LANCtrlDhcpTagConfigRequest& req) override;
  Result<lancontrol::WriteReply> PostLanDhcpGatewayConfig(
      const Context& ctx, const lancontrol::LANCtrlDhcpGatewayConfigRequest& req) override;
  Result<lancontrol::WriteReply> PostLanStaticDeviceConfig(const Context& ctx,
                                                           const lancontrol::LANStaticAssigned& req) override;
  Result<lancontrol::LANCtrlStaticAssignedResponse> GetLanListStaticDevices(const Context& ctx) override;
  Result<lancontrol::WriteReply> PostLanSpeedLimitConfig(const Context& ctx,
                                                         const lancontrol::LANCtrlSpeedLimitItem& req) override;
  Result<lancontrol::WriteReply> PostLanEnableFloatGateway(const Context& ctx,
                                                           const lancontrol::LANCtrlFloatGatewayModule& req) override;
  Result<lancontrol::LANCtrlGlobalConfigResponse> GetLanGlobalConfigs(const Context& ctx) override;
  Result<lancontrol::LANCtrlSpeedLimitResponse> GetLanListSpeedLimitedDevices(const Context& ctx) override;
  Result<lancontrol::DeviceTrafficResponse> GetDeviceTrafficV2(const Context& ctx) override;
  Result<lancontrol::DeviceRuntimeDiagnosticsResponse> GetDeviceRuntimeDiagnosticsV2(const Context& ctx) override;
  Result<lancontrol::GatewayTargetListResponse> GetGatewayTargetsV2(const Context& ctx) override;
  Result<lancontrol::GatewayAssignmentPlanResponse> PostGatewayAssignmentPlanV2(
      const Context& ctx, const lancontrol::GatewayAssignmentRequest& req) override;
  Result<lancontrol::GatewayAssignmentApplyResponse> PostGatewayAssignmentApplyV2(
      const Context& ctx, const lancontrol::GatewayAssignmentRequest& req) override;
  Result<lancontrol::GatewayReferencesResponse> GetGatewayReferencesV2(const Context& ctx,
                                                                       std::string_view target_id) override;
  Result<lancontrol::GatewayTargetMutationPlanResponse> PostGatewayTargetPlanV2(
      const Context& ctx, const lancontrol::GatewayTargetMutationRequest& req) override;
  Result<lancontrol::GatewayTargetMutationApplyResponse> PostGatewayTargetApplyV2(
      const Context& ctx, const lancontrol::GatewayTargetMutationRequest& req) override;
  Result<lancontrol::DeviceNetworkPolicyResponse> GetDeviceNetworkPolicyV2(const Context& ctx,
                                                                           std::string_view device_id) override;
  Result<lancontrol::DeviceNetworkPolicyPlanResponse> PostDeviceNetworkPolicyPlanV2(
      const Context& ctx, const lancontrol::DeviceNetworkPolicyApplyRequest& req) override;
  Result<lancontrol::DeviceNetworkPolicyResponse> PostDeviceNetworkPolicyApplyV2(
      const Context& ctx, const lancontrol::DeviceNetworkPolicyApplyRequest& req) override;
  Result<lancontrol::DeviceRestrictionPlanResponse> PostDeviceRestrictionsPlanV2(
      const Context& ctx, const lancontrol::DevicePolicyApplyRequest& req) override;
  Result<lancontrol::DevicePolicyResponse> PostDeviceRestrictionsApplyV2(
      const Context& ctx, const lancontrol::DevicePolicyApplyRequest& req) override;
  Result<lancontrol::FloatingGatewayResponse> GetFloatingGatewayV2(const Context& ctx) override;
  Result<lancontrol::FloatingGatewayResponse> PostFloatingGatewayPlanV2(
      const Context& ctx, const lancontrol::FloatingGatewayApplyRequest& req) override;
  Result<lancontrol::FloatingGatewayResponse> PostFloatingGatewayApplyV2(
      const Context& ctx, const lancontrol::FloatingGatewayApplyRequest& req) override;
  Result<lancontrol::FloatingGatewayDrillResponse> GetFloatingGatewayDrillPlanV2(const Context& ctx) override;
  Result<lancontrol::NetworkRulesResponse> GetNetworkRulesV2(const Context& ctx) override;
  Result<lancontrol::NetworkRulesBulkResponse> PostNetworkRulesPlanV2(
      const Context& ctx, const lancontrol::NetworkRulesBulkRequest& req) override;
  Result<lancontrol::NetworkRulesBulkResponse> PostNetworkRulesApplyV2(
      const Context& ctx, const lancontrol::NetworkRulesBulkRequest& req) override;
  Result<lancontrol::LanDeviceMigrationResponse> GetLanDeviceMigrationPlanV2(const Context& ctx) override;
  Result<lancontrol::LanDeviceMigrationResponse> PostLanDeviceMigrationApplyV2(
      const Context& ctx, const lancontrol::LanDeviceMigrationRequest& req) override;
  Result<lancontrol::LanDHCPSettingsResponse> GetLanDHCPSettingsV2(const Context& ctx) override;
  Result<lancontrol::LanDHCPSettingsResponse> PostLanDHCPSettingsPlanV2(
      const Context& ctx, const lancontrol::LanDHCPSettingsApplyRequest& req) override;
  Result<lancontrol::LanDHCPSettingsResponse> PostLanDHCPSettingsApplyV2(
      const Context& ctx, const lancontrol::LanDHCPSettingsApplyRequest& req) override;
  Result<lancontrol::DeviceGroupsResponse> GetDeviceGroupsV2(const Context& ctx) override;
  Result<lancontrol::DeviceGroupsResponse> PostDeviceGroupsV2(const Context& ctx,
                                                              const lancontrol::DeviceGroupMutationRequest& req) override;
  Result<lancontrol::TrafficInsightsResponse> GetTrafficInsightsV2(const Context& ctx, std::string_view device_id,
                                                                   std::string_view range) override;
  Result<lancontrol::TrafficInsightsResponse> PostTrafficQuotaV2(const Context& ctx,
                                                                 const lancontrol::TrafficQuotaRequest& req) override;
  Result<lancontrol::AdvancedNetworkResponse> GetAdvancedNetworkV2(const Context& ctx,
                                                                   std::string_view device_id) override;
  Result<lancontrol::ManagementProbeResponse> PostManagementProbeV2(
      const Context& ctx, const lancontrol::ManagementProbeRequest& req) override;
  Result<lancontrol::AdvancedNetworkResponse> PostNetworkWebhookV2(const Context& ctx,
                                                                   const lancontrol::WebhookConfig& config) override;
  Result<lancontrol::RateLimitMigrationResponse> GetRateLimitMigrationPlanV2(const Context& ctx) override;
  Result<lancontrol::RateLimitMigrationResponse> PostRateLimitMigrationApplyV2(
      const Context& ctx, const lancontrol::RateLimitMigrationRequest& req) override;
  Result<lancontrol::RateLimitMigrationResponse> PostRateLimitMigrationRollbackV2(
      const Context& ctx, const lancontrol::RateLimitMigrationRollbackRequest& req) override;
  Result<lancontrol::PolicyBundleResponse> GetPolicyBundleV2(const Context& ctx) override;
  Result<lancontrol::PolicyBundleResponse> PostPolicyImportPlanV2(const Context& ctx,
                                                                  const lancontrol::PolicyImportRequest& req) override;
  Result<lancontrol::PolicyBundleResponse> PostPolicyImportApplyV2(const Context& ctx,
                                                                   const lancontrol::PolicyImportRequest& req) override;
  Result<lancontrol::DevicePolicyResponse> GetDevicePolicyV2(const Context& ctx, std::string_view device_id) override;
  Result<lancontrol::DevicePolicyResponse> PostDevicePolicyV2(const Context& ctx,
                                                              const lancontrol::DevicePolicyApplyRequest& req) override;
  Result<lancontrol::DevicePolicyRulesResponse> GetDevicePolicyRulesV2(const Context& ctx) override;
  Result<lancontrol::CapabilityActionResponse> PostCapabilityActionPlanV2(
      const Context& ctx, const lancontrol::CapabilityActionRequest& req) override;
  Result<lancontrol::CapabilityActionResponse> PostCapabilityActionApplyV2(
      const Context& ctx, const lancontrol::CapabilityActionRequest& req) override;

 private:
  // The audit event an applying operation records after its module call, by
  // the rule of lancontrol::AuditRuleFor; at most one, synchronously, only
  // for a clean result (no error, a result without "error").
  template <class Reply>
  void RecordAudit(std::string_view operation, const Context& ctx, const Result<Reply>& reply,
                   std::string_view device_id, std::string_view reason);

  // The back end's LAN traffic sampler as the speed readers ask it (empty
  // when the sampler is off).
  lancontrol::LanSpeedSampler Sampler() const;
  // Hands a floating gateway reply to the audit log's holder watch.
  void ObserveFloatingGateway(const lancontrol::FloatingGatewayResponse& reply);

  SharedModules& modules_;
  const DhcpParts dhcp_;
  const SpeedParts speed_;
  const ListParts list_;
  // The last device list whose sightings went to the audit log. Held, so a
  // new list never takes its address while it is compared.
  std::atomic<lancontrol::DeviceInventoryReply> observed_list_;
};

// The capability actions' view of the page: the capability set of
// `GetGlobalConfigs` over the router's default readers.
gateway::CapabilitySetReader DefaultCapabilitySetReader();
// The rate-limit settings' eqos services: the page's speed-limit reader and
// the eqos switch in its lock-held form over the default write store, and
// the eqos package lock.
devicepolicy::RateLimitSettingsEqosServices DefaultRateLimitSettingsEqosServices();

// The LAN control services the device policy store reads and writes
// through, each built on the router's default readers and stores at every
// call.
devicepolicy::DevicePolicyLanServices DefaultDevicePolicyLanServices();

// The network rules' delete of a "speed" or "access" rule: the LAN
// speed-limit writer's delete of the rule's IP and MAC, in its lock-held
// form (the rules store holds the eqos and firewall locks).
devicepolicy::NetworkRuleDeleter DefaultNetworkRuleSpeedAccessDeleter();

}  // namespace tl::service
