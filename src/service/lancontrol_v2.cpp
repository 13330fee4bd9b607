// The LAN control area's second-generation operations that reach a module
// of the gateway library through its accessor.
#include "gateway/capability_action.h"
#include "modules/lancontrol/global_config.h"
#include "ports/package_lock.h"
#include "ratelimit/migration.h"
#include "service/lancontrol_backend.h"

namespace tl::service {
namespace {

constexpr const char* kCapabilityActionsUnavailable = "capability action module is unavailable";
constexpr const char* kRateLimitSettingsUnavailable = "rate limit settings module is unavailable";

}  // namespace

// No audit event for the rate-limit settings and migration routes.
Result<lancontrol::RateLimitSettingsResponse> LanControlBackend::PostRateLimitSettingsPlanV2(
    const Context& ctx, const lancontrol::RateLimitSettingsRequest& req) {
  auto m = modules_.rateLimitSettingsModule();
  if (!m) return Fail(kRateLimitSettingsUnavailable);
  return m->Plan(ctx, req);
}

Result<lancontrol::RateLimitSettingsResponse> LanControlBackend::PostRateLimitSettingsApplyV2(
    const Context& ctx, const lancontrol::RateLimitSettingsRequest& req) {
  auto m = modules_.rateLimitSettingsModule();
  if (!m) return Fail(kRateLimitSettingsUnavailable);
  return m->Apply(ctx, req);
}

Result<lancontrol::RateLimitMigrationResponse> LanControlBackend::GetRateLimitMigrationPlanV2(const Context& ctx) {
  auto m = modules_.rateLimitMigrationModule();
  if (!m) return Fail(std::string(ratelimit::kMigrationModuleUnavailable));
  return m->Plan(ctx);
}

Result<lancontrol::RateLimitMigrationResponse> LanControlBackend::PostRateLimitMigrationApplyV2(
    const Context& ctx, const lancontrol::RateLimitMigrationRequest& req) {
  auto m = modules_.rateLimitMigrationModule();
  if (!m) return Fail(std::string(ratelimit::kMigrationModuleUnavailable));
  return m->Apply(ctx, req);
}

Result<lancontrol::RateLimitMigrationResponse> LanControlBackend::PostRateLimitMigrationRollbackV2(
    const Context& ctx, const lancontrol::RateLimitMigrationRollbackRequest& req) {
  auto m = modules_.rateLimitMigrationModule();
  if (!m) return Fail(std::string(ratelimit::kMigrationModuleUnavailable));
  return m->Rollback(ctx, req);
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

devicepolicy::RateLimitSettingsEqosServices DefaultRateLimitSettingsEqosServices() {
  return devicepolicy::RateLimitSettingsEqosServices{
      .read_status = [](const Context& ctx) { return lancontrol::NewDefaultSpeedLimitReader()->ReadSpeedLimitStatus(ctx); },
      .set_module_locked =
          [](const Context& ctx, const policystore::SpeedLimitModuleInput& in) {
            return lancontrol::LanSpeedLimitWriteService(lancontrol::NewDefaultLanSpeedLimitWriteStore(),
                                                         lancontrol::NewDefaultLanPackageApply())
                .SetSpeedLimitModuleLocked(ctx, in);
          },
      .lock = [] { return ports::LockPackages({"eqos"}); },
  };
}

}  // namespace tl::service
