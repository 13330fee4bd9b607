// The LAN control area's second-generation operations that reach a module
// of the gateway or device policy library through its accessor.
#include "devicepolicy/device_policy.h"
#include "devicepolicy/network_policy.h"
#include "devicepolicy/network_rules.h"
#include "gateway/capability_action.h"
#include "modules/lancontrol/advanced_network.h"
#include "modules/lancontrol/global_config.h"
#include "modules/lancontrol/lan_device_migration.h"
#include "modules/lancontrol/speed_limit_service.h"
#include "ports/command_runner.h"
#include "ports/package_lock.h"
#include "ports/uci_writer.h"
#include "ratelimit/migration.h"
#include "service/lancontrol_backend.h"

namespace tl::service {
namespace {

// The message the capability action plan and apply routes fail with when the shared modules have
// no capability action module.
constexpr const char* kCapabilityActionsUnavailable = "capability action module is unavailable";
constexpr const char* kRateLimitSettingsUnavailable = "rate limit settings module is unavailable";

// A module call's answer as a result (some calls cannot fail and answer
// their reply itself).
template <class T>
struct AsResult {
  using type = Result<T>;
};
// When a module call already answers a Result<T>, the answer keeps that type instead of nesting
// into Result<Result<T>>. For example, `m.Get` answering Result<X> gives Result<X>, while a call
// answering a plain Y gives Result<Y>.
template <class T>
struct AsResult<Result<T>> {
  using type = Result<T>;
};

// Calls `call` with the module, or fails with `missing` when the back end has
// none (then nothing is called and no audit event is recorded).
template <class Module, class Call>
auto WithModule(const std::shared_ptr<Module>& module, std::string_view missing, Call&& call) ->
    typename AsResult<decltype(call(*module))>::type {
  // The module pointer arrives as the accessor's temporary, which lives until the caller's full
  // expression ends. So the module cannot go away while `call` runs, even if the shared modules
  // swap it meanwhile.
  if (!module) return Fail(std::string(missing));
  // A plain reply is converted to the Result type here; a Result passes through as is.
  return call(*module);
}

}  // namespace

// A read: nothing is recorded, and the module's reply, error included, goes back unchanged.
Result<lancontrol::DeviceNetworkPolicyResponse> LanControlBackend::GetDeviceNetworkPolicyV2(
    const Context& ctx, std::string_view device_id) {
  return WithModule(modules_.deviceNetworkPolicyModule(), devicepolicy::kErrNetworkPolicyModuleUnavailable,
                    [&](auto& m) { return m.Get(ctx, device_id); });
}

Result<lancontrol::DeviceNetworkPolicyPlanResponse> LanControlBackend::PostDeviceNetworkPolicyPlanV2(
    const Context& ctx, const lancontrol::DeviceNetworkPolicyApplyRequest& req) {
  // Planning records no audit event, so a plan followed by an apply yields at most the apply's one
  // event.
  return WithModule(modules_.deviceNetworkPolicyModule(), devicepolicy::kErrNetworkPolicyModuleUnavailable,
                    [&](auto& m) { return m.Plan(ctx, &req); });
}

Result<lancontrol::DeviceNetworkPolicyResponse> LanControlBackend::PostDeviceNetworkPolicyApplyV2(
    const Context& ctx, const lancontrol::DeviceNetworkPolicyApplyRequest& req) {
  return WithModule(modules_.deviceNetworkPolicyModule(), devicepolicy::kErrNetworkPolicyModuleUnavailable,
                    [&](auto& m) {
                      // The module applies first. The audit step needs the finished reply, because
                      // an error or a result carrying "error" records nothing.
                      auto reply = m.Apply(ctx, &req);
                      // The device id comes from the request, not the reply. The reason is left
                      // empty.
                      RecordAudit("PostDeviceNetworkPolicyApplyV2", ctx, reply, req.device_id, "");
                      // The reply goes back untouched after auditing; the audit step cannot change
                      // what the caller sees.
                      return reply;
                    });
}

Result<lancontrol::NetworkRulesResponse> LanControlBackend::GetNetworkRulesV2(const Context& ctx) {
  // The network rules' list and plan share the apply's unavailable message but record nothing.
  return WithModule(modules_.networkRulesModule(), devicepolicy::kNetworkRulesUnavailable,
                    [&](auto& m) { return m.List(ctx); });
}

Result<lancontrol::NetworkRulesBulkResponse> LanControlBackend::PostNetworkRulesPlanV2(
    const Context& ctx, const lancontrol::NetworkRulesBulkRequest& req) {
  return WithModule(modules_.networkRulesModule(), devicepolicy::kNetworkRulesUnavailable,
                    [&](auto& m) { return m.Plan(ctx, &req); });
}

// An event for every clean result, no device, no reason.
Result<lancontrol::NetworkRulesBulkResponse> LanControlBackend::PostNetworkRulesApplyV2(
    const Context& ctx, const lancontrol::NetworkRulesBulkRequest& req) {
  // The same order as the network policy apply: module call, then audit of that reply, then
  // return.
  return WithModule(modules_.networkRulesModule(), devicepolicy::kNetworkRulesUnavailable, [&](auto& m) {
    auto reply = m.Apply(ctx, &req);
    RecordAudit("PostNetworkRulesApplyV2", ctx, reply, "", "");
    return reply;
  });
}

Result<lancontrol::DeviceRestrictionPlanResponse> LanControlBackend::PostDeviceRestrictionsPlanV2(
    const Context& ctx, const lancontrol::DevicePolicyApplyRequest& req) {
  // The restriction routes share the device policy module with the policy get and post routes.
  // Only the request's route name differs in the audit.
  return WithModule(modules_.devicePolicyModule(), devicepolicy::kErrModuleUnavailable,
                    [&](auto& m) { return m.Plan(ctx, req); });
}

Result<lancontrol::DevicePolicyResponse> LanControlBackend::PostDeviceRestrictionsApplyV2(
    const Context& ctx, const lancontrol::DevicePolicyApplyRequest& req) {
  return WithModule(modules_.devicePolicyModule(), devicepolicy::kErrModuleUnavailable, [&](auto& m) {
    auto reply = m.Apply(ctx, req);
    // The request's kind is passed as the audit reason, next to its device id.
    RecordAudit("PostDeviceRestrictionsApplyV2", ctx, reply, req.device_id, req.kind);
    return reply;
  });
}

// A read over the device policy module; it records no event.
Result<lancontrol::DevicePolicyResponse> LanControlBackend::GetDevicePolicyV2(const Context& ctx,
                                                                              std::string_view device_id) {
  return WithModule(modules_.devicePolicyModule(), devicepolicy::kErrModuleUnavailable,
                    [&](auto& m) { return m.Get(ctx, device_id); });
}

Result<lancontrol::DevicePolicyResponse> LanControlBackend::PostDevicePolicyV2(
    const Context& ctx, const lancontrol::DevicePolicyApplyRequest& req) {
  return WithModule(modules_.devicePolicyModule(), devicepolicy::kErrModuleUnavailable, [&](auto& m) {
    // Like the restriction apply, this calls the same `Apply`. It is recorded under its own
    // operation name, so the audit rule can tell the two routes apart.
    auto reply = m.Apply(ctx, req);
    RecordAudit("PostDevicePolicyV2", ctx, reply, req.device_id, req.kind);
    return reply;
  });
}

Result<lancontrol::DevicePolicyRulesResponse> LanControlBackend::GetDevicePolicyRulesV2(const Context& ctx) {
  // Lists the device policy module's rules; an absent module fails with the shared device policy
  // message.
  return WithModule(modules_.devicePolicyModule(), devicepolicy::kErrModuleUnavailable,
                    [&](auto& m) { return m.ListRules(ctx); });
}

// No audit event for the rate-limit settings and migration routes.
Result<lancontrol::RateLimitSettingsResponse> LanControlBackend::PostRateLimitSettingsPlanV2(
    const Context& ctx, const lancontrol::RateLimitSettingsRequest& req) {
  // The settings module takes its request by reference. The network policy, network rules and
  // capability modules take a pointer to it.
  return WithModule(modules_.rateLimitSettingsModule(), kRateLimitSettingsUnavailable,
                    [&](auto& m) { return m.Plan(ctx, req); });
}

Result<lancontrol::RateLimitSettingsResponse> LanControlBackend::PostRateLimitSettingsApplyV2(
    const Context& ctx, const lancontrol::RateLimitSettingsRequest& req) {
  return WithModule(modules_.rateLimitSettingsModule(), kRateLimitSettingsUnavailable,
                    [&](auto& m) { return m.Apply(ctx, req); });
}

Result<lancontrol::RateLimitMigrationResponse> LanControlBackend::GetRateLimitMigrationPlanV2(const Context& ctx) {
  return WithModule(modules_.rateLimitMigrationModule(), ratelimit::kMigrationModuleUnavailable,
                    [&](auto& m) { return m.Plan(ctx); });
}

Result<lancontrol::RateLimitMigrationResponse> LanControlBackend::PostRateLimitMigrationApplyV2(
    const Context& ctx, const lancontrol::RateLimitMigrationRequest& req) {
  return WithModule(modules_.rateLimitMigrationModule(), ratelimit::kMigrationModuleUnavailable,
                    [&](auto& m) { return m.Apply(ctx, req); });
}

Result<lancontrol::RateLimitMigrationResponse> LanControlBackend::PostRateLimitMigrationRollbackV2(
    const Context& ctx, const lancontrol::RateLimitMigrationRollbackRequest& req) {
  // Rollback is a separate module call with its own request type. Like apply, it returns the
  // module's reply unchanged.
  return WithModule(modules_.rateLimitMigrationModule(), ratelimit::kMigrationModuleUnavailable,
                    [&](auto& m) { return m.Rollback(ctx, req); });
}

Result<lancontrol::LanDeviceMigrationResponse> LanControlBackend::GetLanDeviceMigrationPlanV2(const Context& ctx) {
  // The device migration plan takes no request; only the apply does.
  return WithModule(modules_.lanDeviceMigrationModule(), lancontrol::kLanDeviceMigrationUnavailable,
                    [&](auto& m) { return m.Plan(ctx); });
}

// No audit event: the migration writes only its receipt.
Result<lancontrol::LanDeviceMigrationResponse> LanControlBackend::PostLanDeviceMigrationApplyV2(
    const Context& ctx, const lancontrol::LanDeviceMigrationRequest& req) {
  return WithModule(modules_.lanDeviceMigrationModule(), lancontrol::kLanDeviceMigrationUnavailable,
                    [&](auto& m) { return m.Apply(ctx, &req); });
}

Result<lancontrol::CapabilityActionResponse> LanControlBackend::PostCapabilityActionPlanV2(
    const Context& ctx, const lancontrol::CapabilityActionRequest& req) {
  // A capability plan reaches the module the same way as the apply, with the same unavailable
  // message.
  return WithModule(modules_.capabilityActionModule(), kCapabilityActionsUnavailable,
                    [&](auto& m) { return m.Plan(ctx, &req); });
}

// No audit event: installing or enabling a component changes no policy.
Result<lancontrol::CapabilityActionResponse> LanControlBackend::PostCapabilityActionApplyV2(
    const Context& ctx, const lancontrol::CapabilityActionRequest& req) {
  return WithModule(modules_.capabilityActionModule(), kCapabilityActionsUnavailable,
                    [&](auto& m) { return m.Apply(ctx, &req); });
}

// The policy bundle sits in the advanced network module; the import records
// its own audit event, so the facade records none.
Result<lancontrol::PolicyBundleResponse> LanControlBackend::GetPolicyBundleV2(const Context& ctx) {
  // These routes reach the module without WithModule. There is no unavailable message of their
  // own, and the reply is returned as the module gives it.
  return modules_.advancedNetworkModule()->Export(ctx);
}

Result<lancontrol::PolicyBundleResponse> LanControlBackend::PostPolicyImportPlanV2(
    const Context& ctx, const lancontrol::PolicyImportRequest& req) {
  // Plan and apply take the same request, passed by pointer.
  return modules_.advancedNetworkModule()->ImportPlan(ctx, &req);
}

Result<lancontrol::PolicyBundleResponse> LanControlBackend::PostPolicyImportApplyV2(
    const Context& ctx, const lancontrol::PolicyImportRequest& req) {
  return modules_.advancedNetworkModule()->ImportApply(ctx, &req);
}

gateway::CapabilitySetReader DefaultCapabilitySetReader() {
  // Each call builds a new global config service over the default readers. No reader outlives one
  // capability lookup.
  return [](const Context& ctx) -> Result<std::optional<std::map<std::string, models::Capability>>> {
    auto reply = lancontrol::LanGlobalConfigService(dhcp::NewLanStatusReader(), lancontrol::NewDefaultLanDhcpStateReader(),
                                                    lancontrol::NewDefaultSkavelReader(),
                                                    lancontrol::NewDefaultSpeedLimitReader(),
                                                    lancontrol::NewDefaultRateLimitProviderChecks())
                     .GetGlobalConfigs(ctx);
    // An error from the global configs passes through as this reader's error.
    if (!reply) return Fail(reply.error());
    // A missing result or missing capabilities yields an empty optional, which is distinct from an
    // empty capability map.
    if (!reply->result || !reply->result->capabilities) return std::nullopt;
    // Otherwise the answer is the capability map keyed by name, copied out of the reply.
    return reply->result->capabilities->items;
  };
}

devicepolicy::NetworkRuleDeleter DefaultNetworkRuleSpeedAccessDeleter() {
  // One writer is built when the deleter is made. Every later delete shares it through the
  // captured shared_ptr.
  auto writer = std::make_shared<lancontrol::LanSpeedLimitWriteService>(lancontrol::NewDefaultLanSpeedLimitWriteStore(),
                                                                        lancontrol::NewDefaultLanPackageApply());
  // Only the rule's IP and MAC select what goes; the zero speeds, the false access flag and the
  // empty comment fill the rest of the "delete" item.
  return [writer](const Context& ctx, const devicepolicy::NetworkRule& rule) {
    // Both the eqos section of the IP and the block rule of the MAC go.
    return writer->UpsertSpeedLimitRuleLocked(
        ctx, {.Action = "delete", .IP = rule.ip, .MAC = rule.mac, .NetworkAccess = false, .UploadSpeed = 0,
              .DownloadSpeed = 0, .Comment = ""});
  };
}

devicepolicy::DevicePolicyLanServices DefaultDevicePolicyLanServices() {
  // The capability reader is the same one the capability actions use, so both see one capability
  // set.
  return {
      .capabilities = DefaultCapabilitySetReader(),
      .static_devices = [](const Context& ctx) -> Result<std::vector<dhcp::LANStaticAssigned>> {
        // A new command runner and UCI writer per listing, used only for the DHCP config store the
        // list service reads.
        auto runner = ports::NewSystemCommandRunner();
        auto reply = dhcp::LanStaticDeviceListService(dhcp::NewLanStatusReader(),
                                                      dhcp::NewDhcpConfigStore(ports::NewSystemUciWriter(), runner))
                         .GetListStaticDevices(ctx);
        if (!reply) return Fail(reply.error());
        // Only the reply's result list is handed on; an error passes through unchanged.
        return std::move(reply->result);
      },
      .speed_limited_devices = [](const Context& ctx) -> Result<std::vector<policystore::LANCtrlSpeedLimitItem>> {
        // Each call builds the list service over new default rule, inventory and hostname readers.
        auto reply = lancontrol::LanSpeedLimitedDeviceListService(lancontrol::NewDefaultLanSpeedLimitRuleStore(),
                                                                  lancontrol::NewDefaultLanSpeedLimitedDeviceInventoryReader(),
                                                                  lancontrol::NewDefaultSpeedLimitHostnameReader())
                         .GetListSpeedLimitedDevices(ctx);
        if (!reply) return Fail(reply.error());
        // Only the device list is handed on, moved out of the reply.
        return std::move(reply->result);
      },
      .apply_static_locked = [](const Context& ctx, const dhcp::StaticAssignmentWriteInput& in) -> Status {
        // One UCI writer and one runner serve both the write store and the config store behind the
        // tag validator, so a single apply uses the same pair throughout.
        auto uci = ports::NewSystemUciWriter();
        auto runner = ports::NewSystemCommandRunner();
        auto store = dhcp::NewDhcpConfigStore(uci, runner);
        // The lock-held form: the device policy store is expected to hold the needed package locks
        // when it calls this.
        return dhcp::LanStaticAssignmentWriteService(
                   dhcp::NewStaticAssignmentWriteStore(uci, runner),
                   dhcp::NewStaticAssignmentTagValidator(dhcp::NewLanStatusReader(), store))
            .ApplyStaticAssignmentLocked(ctx, in);
      },
  };
}

devicepolicy::RateLimitSettingsEqosServices DefaultRateLimitSettingsEqosServices() {
  // Each of the three services builds what it needs at call time; nothing is shared between calls.
  return devicepolicy::RateLimitSettingsEqosServices{
      .read_status = [](const Context& ctx) { return lancontrol::NewDefaultSpeedLimitReader()->ReadSpeedLimitStatus(ctx); },
      .set_module_locked =
          [](const Context& ctx, const policystore::SpeedLimitModuleInput& in) {
            // A new write service per call. The lock-held setter relies on the caller holding the
            // eqos lock that `.lock` below takes.
            return lancontrol::LanSpeedLimitWriteService(lancontrol::NewDefaultLanSpeedLimitWriteStore(),
                                                         lancontrol::NewDefaultLanPackageApply())
                .SetSpeedLimitModuleLocked(ctx, in);
          },
      .lock = [] { return ports::LockPackages({"eqos"}); },
  };
}

}  // namespace tl::service
