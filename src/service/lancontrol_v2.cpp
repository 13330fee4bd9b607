// The LAN control area's second-generation operations that reach a module
// of the gateway library through its accessor.
#include "gateway/capability_action.h"
#include "modules/lancontrol/advanced_network.h"
#include "modules/lancontrol/global_config.h"
#include "service/lancontrol_backend.h"

namespace tl::service {
namespace {

constexpr const char* kCapabilityActionsUnavailable = "capability action module is unavailable";

}  // namespace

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

// The policy bundle sits in the advanced network module; the import records
// its own audit event, so the facade records none.
Result<lancontrol::PolicyBundleResponse> LanControlBackend::GetPolicyBundleV2(const Context& ctx) {
  return modules_.advancedNetworkModule()->Export(ctx);
}

Result<lancontrol::PolicyBundleResponse> LanControlBackend::PostPolicyImportPlanV2(
    const Context& ctx, const lancontrol::PolicyImportRequest& req) {
  return modules_.advancedNetworkModule()->ImportPlan(ctx, &req);
}

Result<lancontrol::PolicyBundleResponse> LanControlBackend::PostPolicyImportApplyV2(
    const Context& ctx, const lancontrol::PolicyImportRequest& req) {
  return modules_.advancedNetworkModule()->ImportApply(ctx, &req);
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

}  // namespace tl::service
