// The LAN control area's second-generation operations that reach a module
// of the gateway library through its accessor.
#include "devicepolicy/network_rules.h"
#include "gateway/capability_action.h"
#include "modules/lancontrol/global_config.h"
#include "modules/lancontrol/speed_limit_service.h"
#include "service/lancontrol_backend.h"

namespace tl::service {
namespace {

constexpr const char* kCapabilityActionsUnavailable = "capability action module is unavailable";

}  // namespace

Result<lancontrol::NetworkRulesResponse> LanControlBackend::GetNetworkRulesV2(const Context& ctx) {
  auto m = modules_.networkRulesModule();
  if (!m) return Fail(std::string(devicepolicy::kNetworkRulesUnavailable));
  return m->List(ctx);
}

Result<lancontrol::NetworkRulesBulkResponse> LanControlBackend::PostNetworkRulesPlanV2(
    const Context& ctx, const lancontrol::NetworkRulesBulkRequest& req) {
  auto m = modules_.networkRulesModule();
  if (!m) return Fail(std::string(devicepolicy::kNetworkRulesUnavailable));
  return m->Plan(ctx, &req);
}

// An event for every clean result, no device, no reason.
Result<lancontrol::NetworkRulesBulkResponse> LanControlBackend::PostNetworkRulesApplyV2(
    const Context& ctx, const lancontrol::NetworkRulesBulkRequest& req) {
  auto m = modules_.networkRulesModule();
  if (!m) return Fail(std::string(devicepolicy::kNetworkRulesUnavailable));
  Result<lancontrol::NetworkRulesBulkResponse> reply = m->Apply(ctx, &req);
  RecordAudit("PostNetworkRulesApplyV2", ctx, reply, "", "");
  return reply;
}

Result<lancontrol::CapabilityActionResponse> LanControlBackend::PostCapabilityActionPlanV2(
    const Context& ctx, const lancontrol::CapabilityActionRequest& req) {
  auto m = modules_.capabilityActionModule();
  if (!m) return Fail(kCapabilityActionsUnavailable);
  return m->Plan(ctx, &req);
}

// No audit event: installing or enabling a component changes no policy.
Result<lancontrol::CapabilityActionResponse> LanControlBackend::PostCapabilityActionApplyV2(
    const Context& ctx, const lancontrol::CapabilityActionRequest& req) {
  auto m = modules_.capabilityActionModule();
  if (!m) return Fail(kCapabilityActionsUnavailable);
  return m->Apply(ctx, &req);
}

gateway::CapabilitySetReader DefaultCapabilitySetReader() {
  return [](const Context& ctx) -> Result<std::optional<std::map<std::string, models::Capability>>> {
    auto reply = lancontrol::LanGlobalConfigService(dhcp::NewLanStatusReader(), lancontrol::NewDefaultLanDhcpStateReader(),
                                                    lancontrol::NewDefaultSkavelReader(),
                                                    lancontrol::NewDefaultSpeedLimitReader(),
                                                    lancontrol::NewDefaultRateLimitProviderChecks())
                     .GetGlobalConfigs(ctx);
    if (!reply) return Fail(reply.error());
    if (!reply->result || !reply->result->capabilities) return std::nullopt;
    return reply->result->capabilities->items;
  };
}

devicepolicy::NetworkRuleDeleter DefaultNetworkRuleSpeedAccessDeleter() {
  auto writer = std::make_shared<lancontrol::LanSpeedLimitWriteService>(lancontrol::NewDefaultLanSpeedLimitWriteStore(),
                                                                        lancontrol::NewDefaultLanPackageApply());
  return [writer](const Context& ctx, const devicepolicy::NetworkRule& rule) {
    // Both the eqos section of the IP and the block rule of the MAC go.
    return writer->UpsertSpeedLimitRuleLocked(
        ctx, {.Action = "delete", .IP = rule.ip, .MAC = rule.mac, .NetworkAccess = false, .UploadSpeed = 0,
              .DownloadSpeed = 0, .Comment = ""});
  };
}

}  // namespace tl::service
