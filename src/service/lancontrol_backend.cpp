/*
 * Implements the LAN-control back end by handing each page's call to a shared module, to a service
 * built over the DHCP or speed-limit ports, or to a free function in lancontrol. Reads pass the
 * module's reply through; several applying writes then give the reply to RecordAudit, which turns
 * it into an audit event through lancontrol::AuditEventFor and the rule it names. The inventory
 * and floating-gateway reads also feed the audit module's watchers, and the traffic read adds each
 * report to the insights history. Module accessors on modules_ are called per request, and the
 * older write pages turn a service's Status into an empty WriteReply or a failure.
 */
#include "service/lancontrol_backend.h"

#include "core/no_wait.h"
#include "devicepolicy/device_groups.h"
#include "devices/device_inventory.h"
#include "devices/device_profile_ops.h"
#include "devices/network_audit.h"
#include "devices/vendor_table.h"
#include "gateway/floating_gateway.h"
#include "gateway/gateway_policy.h"
#include "modules/lancontrol/advanced_network.h"
#include "modules/lancontrol/audit_rules.h"
#include "modules/lancontrol/lan_dhcp_settings.h"
#include "dhcp/router_context.h"
#include "modules/lancontrol/lan_dhcp_service.h"
#include "modules/lancontrol/lan_speeds.h"
#include "modules/lancontrol/speed_limit_switch.h"
#include "ratelimit/settings_records.h"
#include "traffic/device_traffic.h"
#include "traffic/lan_stats.h"
#include "traffic/traffic_insights.h"

namespace tl::service {

// Works for any reply type: whether the call failed and whether a result exists are always read,
// while changed and the error's code and message are read only when the result type has those
// members, checked at compile time. A reply whose result has an error without a code member
// records has_error true and no code.
template <class Reply>
void LanControlBackend::RecordAudit(std::string_view operation, const Context& ctx, const Result<Reply>& reply,
                                    std::string_view device_id, std::string_view reason) {
  // has_result is false for a failed call too, so a failed call never reads into the reply.
  lancontrol::AuditOutcome seen{.call_failed = !reply, .has_result = reply && reply->result};
  if (seen.has_result) {
    const auto& result = *reply->result;
    if constexpr (requires { result.changed; }) seen.changed = result.changed;
    seen.has_error = static_cast<bool>(result.error);
    if constexpr (requires { result.error->code; }) {
      if (result.error) {
        seen.error_code = result.error->code;
        seen.error_message = result.error->message;
      }
    }
  }
  // AuditEventFor decides from the operation name and the outcome whether an event is due; with
  // none, nothing is recorded.
  std::optional<lancontrol::AuditEvent> event = lancontrol::AuditEventFor(operation, seen);
  if (!event) return;
  // Reached only when an event is due; recording never changes the reply.
  const lancontrol::AuditRule& rule = *event->rule;
  // The reason is passed only when the event asks for it; otherwise an empty view goes in.
  modules_.auditModule()->Record(ctx, device_id, rule.resource, rule.action, rule.state,
                                 event->with_reason ? reason : std::string_view{});
}

// The operations of lancontrol_v2.cpp that record an event.
template void LanControlBackend::RecordAudit<lancontrol::DevicePolicyResponse>(
    std::string_view, const Context&, const Result<lancontrol::DevicePolicyResponse>&, std::string_view,
    std::string_view);
// Each reply type used elsewhere needs its own instantiation here, since the template's body is
// only in this file and the call would otherwise fail to link.
template void LanControlBackend::RecordAudit<lancontrol::DeviceNetworkPolicyResponse>(
    std::string_view, const Context&, const Result<lancontrol::DeviceNetworkPolicyResponse>&, std::string_view,
    std::string_view);
// Here the template argument is deduced from the reply type.
template void LanControlBackend::RecordAudit(std::string_view, const Context&,
                                             const Result<lancontrol::NetworkRulesBulkResponse>&, std::string_view,
                                             std::string_view);

Result<lancontrol::DeviceInventoryReply> LanControlBackend::GetDeviceInventoryV2(const Context& ctx) {
  // A failed snapshot returns before any audit work.
  Result<lancontrol::DeviceInventoryReply> list = modules_.deviceInventory()->Snapshot(ctx);
  if (!list) return list;
  // First sightings and on/offline changes become audit events before the
  // reply goes out; the shared list is only read. Recording may wait (the
  // back end's and the audit log's locks, a file write), so a caller that
  // may not wait is answered only with a list already recorded.
  if (!MayWait(ctx)) {
    // A caller that cannot wait gets a WouldWait failure unless the list equals the last one
    // recorded; once the list changes, such callers fail until a waiting caller records the new
    // one.
    if (observed_list_.load() != *list) return Fail(WouldWait());
    return list;
  }
  // Recording comes before the store, so observed_list_ never holds a list whose events are not
  // yet recorded.
  modules_.auditModule()->ObserveInventory(list->get());
  observed_list_.store(*list);
  return list;
}

Result<lancontrol::DeviceInventoryReply> LanControlBackend::PostDeviceInventoryV2(
    const Context& ctx, const lancontrol::DeviceInventoryAddRequest& req) {
  // The request goes in by pointer; the module's reply is returned untouched.
  return modules_.deviceInventory()->AddManual(ctx, &req);
}

Result<lancontrol::DeviceClassificationResponse> LanControlBackend::GetDeviceClassificationV2(
    const Context& ctx, std::string_view device_id) {
  return modules_.deviceClassificationModule()->Get(ctx, device_id);
}

Result<lancontrol::DeviceClassificationResponse> LanControlBackend::PostDeviceClassificationV2(
    const Context& ctx, const lancontrol::DeviceClassificationApplyRequest& req) {
  return modules_.deviceClassificationModule()->Apply(ctx, req);
}

Result<lancontrol::DeviceProfileResponse> LanControlBackend::GetDeviceProfileV2(const Context& ctx,
                                                                               std::string_view device_id) {
  return modules_.deviceProfileModule()->Get(ctx, device_id);
}

Result<lancontrol::DeviceProfileResponse> LanControlBackend::PostDeviceProfileV2(
    const Context& ctx, const lancontrol::DeviceProfileApplyRequest& req) {
  return modules_.deviceProfileModule()->Apply(ctx, req);
}

// Built with the back end and stateless: read without the mutex.
Result<lancontrol::RouterContextResponse> LanControlBackend::GetRouterContextV2(const Context& ctx,
                                                                               std::string_view lan) {
  return modules_.routerContext()->Get(ctx, lan);
}

// Wraps the LAN stats module in a callable that holds its own shared pointer, so the stats stay
// alive while a caller samples. With no stats module the sampler is empty, and the speed and
// device-list calls receive it empty.
lancontrol::LanSpeedSampler LanControlBackend::Sampler() const {
  std::shared_ptr<traffic::LanStats> stats = modules_.lstats();
  if (!stats) return {};
  return [stats](const Context& ctx, std::string_view host_ip, bool speed_only) {
    return stats->ReqSnapshotContext(ctx, host_ip, speed_only);
  };
}

Result<lancontrol::DeviceSpeedStatsResponse> LanControlBackend::GetSpeedsForAllDevice(const Context& ctx) {
  return lancontrol::GetSpeedsForAllDevice(ctx, Sampler());
}

Result<lancontrol::NetworkStatisticsResponse> LanControlBackend::GetSpeedsForOneDevice(
    const Context& ctx, const lancontrol::SpeedsForOneDeviceRequest& req) {
  return lancontrol::GetSpeedsForOneDevice(ctx, Sampler(), req);
}

Result<lancontrol::WriteReply> LanControlBackend::PostLanEnableSpeedLimit(
    const Context& ctx, const lancontrol::LANCtrlSpeedLimitModule& req) {
  // The accessor holds the back end's mutex; the apply runs outside it.
  std::shared_ptr<ratelimit::RateLimitSettingsModule> module = modules_.rateLimitSettingsModule();
  return lancontrol::EnableSpeedLimit(ctx, module.get(), req);
}

Result<lancontrol::LANDeviceResponse> LanControlBackend::GetLanListDevices(const Context& ctx) {
  // Without a list factory the call fails with a message; otherwise each call builds a new list
  // object and samples speeds through it.
  if (!list_.new_device_list) return Fail("LAN device list is not available");
  return list_.new_device_list()->GetListDevices(ctx, Sampler());
}

Result<lancontrol::WriteReply> LanControlBackend::PostLanDhcpTagsConfig(
    const Context& ctx, const lancontrol::LANCtrlDhcpTagConfigRequest& req) {
  lancontrol::LanDhcpService svc(dhcp_.store, dhcp_.status);
  // A new service over the DHCP store and status for each request; its Status becomes a failure
  // carrying the same error, or an empty WriteReply.
  if (Status s = svc.SetDhcpTags(ctx, req.action, req.tagName, req.tagTitle, req.dhcpOption); !s) return Fail(s.error());
  return lancontrol::WriteReply{};
}

Result<lancontrol::WriteReply> LanControlBackend::PostLanDhcpGatewayConfig(
    const Context& ctx, const lancontrol::LANCtrlDhcpGatewayConfigRequest& req) {
  lancontrol::LanDhcpService svc(dhcp_.store, dhcp_.status);
  if (Status s = svc.SetDhcpGateway(ctx, req.dhcpEnabled, req.dhcpGateway); !s) return Fail(s.error());
  return lancontrol::WriteReply{};
}

Result<lancontrol::WriteReply> LanControlBackend::PostLanStaticDeviceConfig(const Context& ctx,
                                                                           const lancontrol::LANStaticAssigned& req) {
  dhcp::LanStaticAssignmentWriteService svc(dhcp_.static_store, dhcp_.static_tags);
  // The page never asks for an automatic tag to be made here.
  Status s = svc.ApplyStaticAssignment(ctx, {.Action = req.action,
                                              .AssignedMAC = req.assignedMac,
                                              .AssignedIP = req.assignedIP,
                                              .BindIP = req.bindIP,
                                              .Hostname = req.hostname,
                                              .TagName = req.tagName,
                                              .TagTitle = req.tagTitle,
                                              .MaterializeAutoTag = false});
  if (!s) return Fail(s.error());
  return lancontrol::WriteReply{};
}

Result<lancontrol::LANCtrlStaticAssignedResponse> LanControlBackend::GetLanListStaticDevices(const Context& ctx) {
  return dhcp::LanStaticDeviceListService(dhcp_.status, dhcp_.store).GetListStaticDevices(ctx);
}

Result<lancontrol::WriteReply> LanControlBackend::PostLanSpeedLimitConfig(const Context& ctx,
                                                                         const lancontrol::LANCtrlSpeedLimitItem& req) {
  // The request is converted first, so one that fails conversion fails before any rule is written.
  Result<lancontrol::SpeedLimitWriteInput> in = lancontrol::SpeedLimitWriteInputFromRequest(req);
  if (!in) return Fail(in.error());
  lancontrol::LanSpeedLimitWriteService svc(speed_.write_store, speed_.apply);
  if (Status s = svc.UpsertSpeedLimitRule(ctx, std::move(*in)); !s) return Fail(s.error());
  return lancontrol::WriteReply{};
}

Result<lancontrol::WriteReply> LanControlBackend::PostLanEnableFloatGateway(
    const Context& ctx, const lancontrol::LANCtrlFloatGatewayModule& req) {
  lancontrol::LanFloatGatewayWriteService svc(speed_.float_store, speed_.apply);
  // Request fields map one to one onto the service's input.
  Status s = svc.SetFloatGateway(ctx, {.Enabled = req.enabled,
                                       .Role = req.role,
                                       .SetIP = req.setIP,
                                       .CheckIP = req.checkIP,
                                       .CheckURL = req.checkUrl,
                                       .CheckURLTimeout = req.checkUrlTimeout});
  if (!s) return Fail(s.error());
  return lancontrol::WriteReply{};
}

Result<lancontrol::LANCtrlGlobalConfigResponse> LanControlBackend::GetLanGlobalConfigs(const Context& ctx) {
  // The global view reads from both port sets: the DHCP status plus the speed side's DHCP state,
  // skavel, speed status and providers.
  return lancontrol::LanGlobalConfigService(dhcp_.status, speed_.dhcp_state, speed_.skavel, speed_.speed_status,
                                            speed_.providers)
      .GetGlobalConfigs(ctx);
}

Result<lancontrol::LANCtrlSpeedLimitResponse> LanControlBackend::GetLanListSpeedLimitedDevices(const Context& ctx) {
  // Joins the limit rules with the device inventory and hostnames.
  return lancontrol::LanSpeedLimitedDeviceListService(speed_.rules, speed_.inventory, speed_.hostnames)
      .GetListSpeedLimitedDevices(ctx);
}

Result<lancontrol::DeviceTrafficResponse> LanControlBackend::GetDeviceTrafficV2(const Context& ctx) {
  std::shared_ptr<traffic::DeviceTrafficModule> module = modules_.deviceTraffic();
  Result<lancontrol::DeviceTrafficResponse> reply = traffic::DeviceTrafficSnapshot(module.get(), ctx);
  // A failed snapshot returns before any history is recorded.
  if (!reply) return reply;
  // History grows from every report shown; a failure to record it is not
  // the view's failure.
  (void)modules_.trafficInsightsForDeviceTraffic()->Record(ctx, *reply);
  return reply;
}

Result<lancontrol::DeviceRuntimeDiagnosticsResponse> LanControlBackend::GetDeviceRuntimeDiagnosticsV2(
    const Context& ctx) {
  // A context already done fails at once, since the vendor-table wait below does not look at the
  // context.
  if (auto err = ctx.Err()) return Fail(*err);
  // The members come from one call, and each diagnostic below reads its own member through a raw
  // pointer.
  SharedModules::DiagnosticsMembers m = modules_.diagnosticsMembers();
  // Waits for the vendor table load, unbounded by the request: it always ends.
  devices::VendorTableStats oui = devices::VendorTableDiagnostics();
  lancontrol::DeviceRuntimeDiagnosticsResponse out;
  lancontrol::DeviceRuntimeDiagnostics& d = out.result.emplace();
  d.inventory = devices::DeviceInventoryDiagnostics(m.inventory.get());
  d.traffic = traffic::DeviceTrafficDiagnostics(m.traffic.get());
  d.sampler = traffic::LanStatsDiagnostics(m.lstats.get());
  // Load time is given in whole milliseconds; duration_cast truncates, so a load of 1750.9 ms
  // reports 1750.
  d.oui = {.entries = oui.entries,
           .source_bytes = oui.source_bytes,
           .load_duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(oui.load_duration).count(),
           .heap_alloc_bytes = oui.heap_alloc_bytes};
  return out;
}

Result<lancontrol::DeviceGroupsResponse> LanControlBackend::GetDeviceGroupsV2(const Context& ctx) {
  auto groups = modules_.deviceGroupsModule();
  // Unlike most module calls here, the group module is checked for absence, and the call fails
  // with a message.
  if (!groups) return Fail("device group module is unavailable");
  return groups->List(ctx);
}

Result<lancontrol::DeviceGroupsResponse> LanControlBackend::PostDeviceGroupsV2(
    const Context& ctx, const lancontrol::DeviceGroupMutationRequest& req) {
  auto groups = modules_.deviceGroupsModule();
  if (!groups) return Fail("device group module is unavailable");
  Result<lancontrol::DeviceGroupsResponse> reply = groups->Mutate(ctx, &req);
  // The audit gets the device and the action as its reason; whether the reason is kept is up to
  // the event's rule.
  RecordAudit("PostDeviceGroupsV2", ctx, reply, req.device_id, req.action);
  return reply;
}

Result<lancontrol::TrafficInsightsResponse> LanControlBackend::GetTrafficInsightsV2(const Context& ctx,
                                                                                   std::string_view device_id,
                                                                                   std::string_view range) {
  return modules_.trafficInsightsModule()->Get(ctx, device_id, range);
}

Result<lancontrol::TrafficInsightsResponse> LanControlBackend::PostTrafficQuotaV2(
    const Context& ctx, const lancontrol::TrafficQuotaRequest& req) {
  Result<lancontrol::TrafficInsightsResponse> reply = modules_.trafficInsightsModule()->SetQuota(ctx, req);
  // A quota change records no reason.
  RecordAudit("PostTrafficQuotaV2", ctx, reply, req.device_id, "");
  return reply;
}

Result<lancontrol::GatewayTargetListResponse> LanControlBackend::GetGatewayTargetsV2(const Context& ctx) {
  return modules_.gatewayPolicyModule()->ListTargets(ctx);
}

Result<lancontrol::GatewayAssignmentPlanResponse> LanControlBackend::PostGatewayAssignmentPlanV2(
    const Context& ctx, const lancontrol::GatewayAssignmentRequest& req) {
  // Planning records nothing; only the apply below is audited.
  return modules_.gatewayPolicyModule()->PlanAssignment(ctx, req);
}

Result<lancontrol::GatewayAssignmentApplyResponse> LanControlBackend::PostGatewayAssignmentApplyV2(
    const Context& ctx, const lancontrol::GatewayAssignmentRequest& req) {
  Result<lancontrol::GatewayAssignmentApplyResponse> reply = modules_.gatewayPolicyModule()->ApplyAssignment(ctx, req);
  // Recorded with the request's deviceId and its action as the reason.
  RecordAudit("PostGatewayAssignmentApplyV2", ctx, reply, req.deviceId, req.action);
  return reply;
}

Result<lancontrol::GatewayReferencesResponse> LanControlBackend::GetGatewayReferencesV2(const Context& ctx,
                                                                                       std::string_view target_id) {
  return modules_.gatewayPolicyModule()->References(ctx, target_id);
}

Result<lancontrol::GatewayTargetMutationPlanResponse> LanControlBackend::PostGatewayTargetPlanV2(
    const Context& ctx, const lancontrol::GatewayTargetMutationRequest& req) {
  return modules_.gatewayPolicyModule()->PlanTargetMutation(ctx, &req);
}

Result<lancontrol::GatewayTargetMutationApplyResponse> LanControlBackend::PostGatewayTargetApplyV2(
    const Context& ctx, const lancontrol::GatewayTargetMutationRequest& req) {
  Result<lancontrol::GatewayTargetMutationApplyResponse> reply =
      modules_.gatewayPolicyModule()->ApplyTargetMutation(ctx, &req);
  // Target changes carry no device, so the event has an empty device id.
  RecordAudit("PostGatewayTargetApplyV2", ctx, reply, "", req.action);
  return reply;
}

void LanControlBackend::ObserveFloatingGateway(const lancontrol::FloatingGatewayResponse& reply) {
  // The watch reads only the enabled flag, the capability and the holder.
  const devices::FloatingGatewayView* view = nullptr;
  devices::FloatingGatewayView seen;
  // A view is built only when the reply has a result with both config and status; otherwise the
  // watch gets null.
  if (reply.result && reply.result->config && reply.result->status) {
    seen = {.config_enabled = reply.result->config->enabled,
            .capability = reply.result->status->capability,
            .holder = reply.result->status->holder};
    view = &seen;
  }
  modules_.auditModule()->ObserveFloatingGateway(view);
}

Result<lancontrol::FloatingGatewayResponse> LanControlBackend::GetFloatingGatewayV2(const Context& ctx) {
  Result<lancontrol::FloatingGatewayResponse> reply = modules_.floatingGatewayModule()->Get(ctx);
  // Every successful read goes to the watch, changed or not.
  if (reply) ObserveFloatingGateway(*reply);
  return reply;
}

Result<lancontrol::FloatingGatewayResponse> LanControlBackend::PostFloatingGatewayPlanV2(
    const Context& ctx, const lancontrol::FloatingGatewayApplyRequest& req) {
  return modules_.floatingGatewayModule()->Plan(ctx, req);
}

Result<lancontrol::FloatingGatewayResponse> LanControlBackend::PostFloatingGatewayApplyV2(
    const Context& ctx, const lancontrol::FloatingGatewayApplyRequest& req) {
  Result<lancontrol::FloatingGatewayResponse> reply = modules_.floatingGatewayModule()->Apply(ctx, req);
  // Every apply is offered for audit, with no device and no reason.
  RecordAudit("PostFloatingGatewayApplyV2", ctx, reply, "", "");
  // A changed reply, after its event: the holder may have moved.
  if (reply && reply->result && reply->result->changed) ObserveFloatingGateway(*reply);
  return reply;
}

Result<lancontrol::FloatingGatewayDrillResponse> LanControlBackend::GetFloatingGatewayDrillPlanV2(
    const Context& ctx) {
  return modules_.floatingGatewayModule()->DrillPlan(ctx);
}

Result<lancontrol::LanDHCPSettingsResponse> LanControlBackend::GetLanDHCPSettingsV2(const Context& ctx) {
  return modules_.lanDHCPSettingsModule()->Get(ctx);
}

Result<lancontrol::LanDHCPSettingsResponse> LanControlBackend::PostLanDHCPSettingsPlanV2(
    const Context& ctx, const lancontrol::LanDHCPSettingsApplyRequest& req) {
  return modules_.lanDHCPSettingsModule()->Plan(ctx, req);
}

Result<lancontrol::LanDHCPSettingsResponse> LanControlBackend::PostLanDHCPSettingsApplyV2(
    const Context& ctx, const lancontrol::LanDHCPSettingsApplyRequest& req) {
  Result<lancontrol::LanDHCPSettingsResponse> reply = modules_.lanDHCPSettingsModule()->Apply(ctx, req);
  // The reason given is the fixed word settings.
  RecordAudit("PostLanDHCPSettingsApplyV2", ctx, reply, "", "settings");
  return reply;
}

Result<lancontrol::AdvancedNetworkResponse> LanControlBackend::GetAdvancedNetworkV2(const Context& ctx,
                                                                                   std::string_view device_id) {
  // Status takes no context, so cancellation is checked here first.
  if (auto err = ctx.Err()) return Fail(*err);
  return modules_.advancedNetworkModule()->Status(device_id);
}

Result<lancontrol::ManagementProbeResponse> LanControlBackend::PostManagementProbeV2(
    const Context& ctx, const lancontrol::ManagementProbeRequest& req) {
  return modules_.advancedNetworkModule()->Probe(ctx, &req);
}

Result<lancontrol::AdvancedNetworkResponse> LanControlBackend::PostNetworkWebhookV2(
    const Context& ctx, const lancontrol::WebhookConfig& config) {
  // The webhook is set on the audit module, not the advanced-network one; the context is only
  // checked beforehand.
  if (auto err = ctx.Err()) return Fail(*err);
  return modules_.auditModule()->SetWebhook(&config);
}

}  // namespace tl::service
