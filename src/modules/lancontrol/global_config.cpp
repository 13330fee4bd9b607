/*
 * Builds the LAN control global-config reply from status readers. Only the LAN status read can
 * fail the call. A failed DHCP state read continues with an empty state, while failed skavel or
 * eqos reads fall back to defaults plus a failed flag. The effective rate-limit provider may
 * replace the speed-limit installed and enabled values. The builder functions then turn these
 * inputs into capabilities, DHCP tags, gateway choices and the float-gateway and speed-limit
 * models.
 */
#include "modules/lancontrol/global_config.h"

#include "core/text.h"
#include "ratelimit/provider_env.h"

namespace tl::lancontrol {
namespace {

Capability Available() { return {.state = "available"}; }

}  // namespace

SkavelStatus buildSkavelStatus(bool installed, std::string_view enabled, std::string_view role,
                               std::string_view set_ip, std::string_view check_ip, std::string_view check_url,
                               std::string_view timeout) {
  // Enabled holds only for the exact string "1", so "true" or " 1" read as off.
  SkavelStatus s{.Installed = installed,
                 .Enabled = enabled == "1",
                 .Role = std::string(role),
                 .SetIP = std::string(set_ip),
                 .CheckIP = std::string(check_ip)};
  // URL and time-out are kept only for the main role, and a time-out that does not parse, such as
  // "abc", becomes 0.
  if (role == "main") {
    s.CheckURL = check_url;
    s.CheckURLTimeout = ParseDecimalInt64(timeout).value_or(0);
  }
  return s;
}

Capability buildDeviceManagementCapability(bool failed, bool installed, bool enabled, std::string_view target) {
  // The checks run in the order error, not installed, enabled, disabled, so a failed read reports
  // retry even when installed is true. Only install and enable ask for confirmation.
  if (failed) return {.state = "error", .reason = "status_unavailable", .actions = {{.kind = "retry"}}};
  if (!installed) {
    return {.state = "not_installed",
            .reason = "dependency_not_installed",
            .actions = {{.kind = "install", .target = std::string(target), .requiresConfirmation = true}}};
  }
  if (enabled) return Available();
  return {.state = "disabled", .actions = {{.kind = "enable", .requiresConfirmation = true}}};
}

DeviceManagementCapabilities buildDeviceManagementCapabilities(bool float_failed,
                                                               const policystore::SpeedLimitStatus& speed,
                                                               bool speed_failed, const SkavelStatus& skavel) {
  DeviceManagementCapabilities c;
  c.internetAccess = Available();
  c.trafficInsights = Available();
  c.speedLimit = buildDeviceManagementCapability(speed_failed, speed.Installed, speed.Enabled, kSpeedLimitInstallTarget);
  c.floatGateway =
      buildDeviceManagementCapability(float_failed, skavel.Installed, skavel.Enabled, kFloatGatewayInstallTarget);
  // Lists the four capabilities in a fixed order; both optional ones were set just above.
  c.items = {{"internet_access", *c.internetAccess},
             {"device_speed_limit", c.speedLimit},
             {"floating_gateway", c.floatGateway},
             {"traffic_insights", *c.trafficInsights}};
  return c;
}

LANDhcpGlobalConfig buildDhcpGlobalConfig(std::string_view lan_addr, std::string_view next_hop,
                                          std::string_view detected_gateway, bool dhcp_enabled) {
  std::string gateway = detected_gateway == lan_addr ? "" : std::string(detected_gateway);
  LANDhcpGlobalConfig out{.dhcpEnabled = dhcp_enabled, .dhcpGateway = gateway, .gatewaySels = {{.title = "myself"}}};
  if (!gateway.empty() && gateway != next_hop) {
    out.gatewaySels.push_back({.gateway = gateway});
  } else if (!next_hop.empty()) {
    out.gatewaySels.push_back({.gateway = std::string(next_hop), .title = "parent"});
  }
  return out;
}

LANCtrlFloatGatewayModule toFloatGatewayModel(const SkavelStatus& s) {
  return {.checkIP = s.CheckIP,
          .checkUrl = s.CheckURL,
          .checkUrlTimeout = s.CheckURLTimeout,
          .enabled = s.Enabled,
          .installed = s.Installed,
          .role = s.Role,
          .setIP = s.SetIP};
}

LANCtrlSpeedLimitModule toSpeedLimitModel(RateLimitProviderChecks& checks, bool installed, bool enabled,
                                          int64_t upload, int64_t download, bool eqos_installed) {
  // The provider checks get their own deadline from a background context, not from the caller's.
  Context ctx = Context::WithTimeout(Context::Background(), kSpeedLimitModelTimeout);
  ratelimit::ProviderCheck bandix = checks.BandixAvailability(ctx);
  ratelimit::ProviderCheck native = checks.NativeCapability(ctx);
  LANCtrlSpeedLimitModule m{.downloadSpeed = download,
                            .enabled = enabled,
                            .installed = installed,
                            .uploadSpeed = upload,
                            .provider = checks.EffectiveProvider()};
  // The order is native, eqos, bandix, and native and bandix pass their checks' results through as
  // given.
  m.providers.push_back({ratelimit::kProviderNative, native.available, native.installed, native.reason});
  // eqos's own state, whichever provider is in force.
  m.providers.push_back(
      {ratelimit::kProviderEqos, eqos_installed, eqos_installed, eqos_installed ? "" : "dependency_not_installed"});
  m.providers.push_back({ratelimit::kProviderBandix, bandix.available, bandix.installed, bandix.reason});
  return m;
}

Result<LANCtrlGlobalConfigResponse> LanGlobalConfigService::GetGlobalConfigs(const Context& ctx) {
  Result<dhcp::LanStatusSnapshot> lan = status_->ReadLanStatus(ctx);
  if (!lan) return Fail(lan.error());
  Result<dhcp::LanDhcpState> state = dhcp_->LoadLanState(ctx);
  if (!state) state = dhcp::LanDhcpState{};

  Result<SkavelStatus> skavel = skavel_->ReadSkavelStatus(ctx);
  bool float_failed = !skavel.has_value();
  SkavelStatus float_status = skavel.value_or(SkavelStatus{});
  Result<policystore::SpeedLimitStatus> eqos = speed_->ReadSpeedLimitStatus(ctx);
  bool speed_failed = !eqos.has_value();
  policystore::SpeedLimitStatus speed = eqos.value_or(policystore::SpeedLimitStatus{});
  // Taken before the provider override below, so the eqos entry reflects eqos itself.
  const bool eqos_installed = speed.Installed;

  // The provider in force decides what the speed-limit capability reports;
  // the speeds stay eqos's.
  std::string provider = providers_->EffectiveProvider();
  // An unavailable native or bandix provider marks the speed-limit capability as an error even
  // after a good eqos read. Any other provider keeps eqos's values.
  if (provider == ratelimit::kProviderNative || provider == ratelimit::kProviderBandix) {
    ratelimit::ProviderCheck c = provider == ratelimit::kProviderNative ? providers_->NativeCapability(ctx)
                                                                        : providers_->BandixAvailability(ctx);
    speed.Installed = c.installed;
    speed.Enabled = c.available;
    if (!c.available) speed_failed = true;
  }

  dhcp::GlobalDhcpTags tags = dhcp::buildGlobalDhcpTags(*lan, *state);
  LANCtrlGlobalConfig cfg;
  cfg.capabilities = buildDeviceManagementCapabilities(float_failed, speed, speed_failed, float_status);
  cfg.dhcpTags = std::move(tags.tags);
  // dhcpEnabled is the inverse of the tags' dhcpIgnore flag.
  cfg.dhcpGlobal = buildDhcpGlobalConfig(lan->LanAddr, lan->Nexthop, tags.dhcpGateway, !tags.dhcpIgnore);
  cfg.floatGateway = toFloatGatewayModel(float_status);
  cfg.speedLimit =
      toSpeedLimitModel(*providers_, speed.Installed, speed.Enabled, speed.UploadSpeed, speed.DownloadSpeed,
                        eqos_installed);
  LANCtrlGlobalConfigResponse reply;
  reply.result = std::move(cfg);
  return reply;
}

}  // namespace tl::lancontrol
