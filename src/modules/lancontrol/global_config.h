// The LAN control page's global configuration ("globalConfigs/"): which
// device-management capabilities are usable and what the user can do about
// the others, the DHCP tag list and global view, the floating-gateway
// settings and the speed-limit module with its providers.
//
//   LanGlobalConfigService svc(dhcp::NewLanStatusReader(), NewDefaultLanDhcpStateReader(),
//                              NewDefaultSkavelReader(), NewDefaultSpeedLimitReader(),
//                              NewDefaultRateLimitProviderChecks());
//   Result<LANCtrlGlobalConfigResponse> r = svc.GetGlobalConfigs(ctx);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "dhcp/lan_state.h"
#include "modules/lancontrol/records.h"
#include "policystore/speed_limit.h"
#include "ratelimit/provider_env.h"

namespace tl::lancontrol {

// The speed-limit model asks the providers again under its own deadline,
// whatever the request's.
inline constexpr std::chrono::milliseconds kSpeedLimitModelTimeout{800};
// What the page offers to install for each capability.
inline constexpr std::string_view kSpeedLimitInstallTarget = "tessalune-netpolicy";
inline constexpr std::string_view kFloatGatewayInstallTarget = "app-meta-skavel";

// The floating-gateway service as skavel's "main" section holds it.
struct SkavelStatus {
  bool Installed = false;
  bool Enabled = false;
  std::string Role;
  std::string SetIP;
  std::string CheckIP;
  std::string CheckURL;
  int64_t CheckURLTimeout = 0;  // seconds
};

// Enabled only for the exact text "1"; the URL and the time-out (base 10, 0
// when unparsable) only for the role "main".
SkavelStatus buildSkavelStatus(bool installed, std::string_view enabled, std::string_view role,
                               std::string_view set_ip, std::string_view check_ip, std::string_view check_url,
                               std::string_view timeout);
// First match: an error, not installed (install `target`), enabled,
// otherwise disabled (enable).
Capability buildDeviceManagementCapability(bool failed, bool installed, bool enabled, std::string_view target);
DeviceManagementCapabilities buildDeviceManagementCapabilities(bool float_failed,
                                                               const policystore::SpeedLimitStatus& speed,
                                                               bool speed_failed, const SkavelStatus& skavel);
// The gateway choices: "myself", then the detected gateway (not the LAN
// address itself) when it differs from the next hop, else the parent.
LANDhcpGlobalConfig buildDhcpGlobalConfig(std::string_view lan_addr, std::string_view next_hop,
                                          std::string_view detected_gateway, bool dhcp_enabled);
LANCtrlFloatGatewayModule toFloatGatewayModel(const SkavelStatus& s);

class SkavelReader {
 public:
  virtual ~SkavelReader() = default;
  virtual Result<SkavelStatus> ReadSkavelStatus(const Context& ctx) = 0;
};
// Force-reloads "skavel"; the package check is CheckAppIsInstalled("skavel").
std::shared_ptr<SkavelReader> NewDefaultSkavelReader();

class SpeedLimitReader {
 public:
  virtual ~SpeedLimitReader() = default;
  // The eqos module: its switch, speeds and whether luci-app-eqos is installed.
  virtual Result<policystore::SpeedLimitStatus> ReadSpeedLimitStatus(const Context& ctx) = 0;
};
std::shared_ptr<SpeedLimitReader> NewDefaultSpeedLimitReader();

class LanDhcpStateReader {
 public:
  virtual ~LanDhcpStateReader() = default;
  virtual Result<dhcp::LanDhcpState> LoadLanState(const Context& ctx) = 0;
};
// dhcp::LoadLanState.
std::shared_ptr<LanDhcpStateReader> NewDefaultLanDhcpStateReader();

// The rate-limit providers as the page sees them.
class RateLimitProviderChecks {
 public:
  virtual ~RateLimitProviderChecks() = default;
  // "eqos", "bandix" or "tessalune-native".
  virtual std::string EffectiveProvider() = 0;
  virtual ratelimit::ProviderCheck NativeCapability(const Context& ctx) = 0;
  virtual ratelimit::ProviderCheck BandixAvailability(const Context& ctx) = 0;
};
// Over src/ratelimit with the router's preference file.
std::shared_ptr<RateLimitProviderChecks> NewDefaultRateLimitProviderChecks(ratelimit::ProviderEnv env = {});

// The speed-limit model: the flags and eqos's speeds given, the provider in
// force and the three providers, asked again under an 800 ms deadline of its
// own. The eqos entry shows eqos's own installed state.
LANCtrlSpeedLimitModule toSpeedLimitModel(RateLimitProviderChecks& checks, bool installed, bool enabled,
                                          int64_t upload, int64_t download, bool eqos_installed);

class LanGlobalConfigService {
 public:
  LanGlobalConfigService(std::shared_ptr<dhcp::LanStatusReader> status, std::shared_ptr<LanDhcpStateReader> dhcp,
                         std::shared_ptr<SkavelReader> skavel, std::shared_ptr<SpeedLimitReader> speed,
                         std::shared_ptr<RateLimitProviderChecks> providers)
      : status_(std::move(status)),
        dhcp_(std::move(dhcp)),
        skavel_(std::move(skavel)),
        speed_(std::move(speed)),
        providers_(std::move(providers)) {}

  // Only the LAN status's error fails the call; an unreadable DHCP state
  // reads as empty, and other failures show as capabilities in "error".
  Result<LANCtrlGlobalConfigResponse> GetGlobalConfigs(const Context& ctx);

 private:
  const std::shared_ptr<dhcp::LanStatusReader> status_;
  const std::shared_ptr<LanDhcpStateReader> dhcp_;
  const std::shared_ptr<SkavelReader> skavel_;
  const std::shared_ptr<SpeedLimitReader> speed_;
  const std::shared_ptr<RateLimitProviderChecks> providers_;
};

}  // namespace tl::lancontrol
