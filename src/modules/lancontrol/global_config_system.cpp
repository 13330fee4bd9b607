// Default ports of the global configuration: the floating-gateway service's
// settings, the eqos module's status, the DHCP state and the rate-limit
// providers as the router has them.
#include "modules/lancontrol/global_config.h"
#include "pkg/app_installed.h"
#include "ratelimit/bandix_api.h"
#include "ratelimit/native_api.h"
#include "ratelimit/provider_preference.h"
#include "uci/uci.h"

namespace tl::lancontrol {
namespace {

constexpr const char* kSkavel = "skavel";

class DefaultSkavelReader final : public SkavelReader {
 public:
  // The load's result is discarded, so a config that cannot be reloaded does not fail the read;
  // every option is still looked up afterwards.
  Result<SkavelStatus> ReadSkavelStatus(const Context&) override {
    (void)uci::LoadConfig(kSkavel, true);
    // Only the first member of GetLast's pair is passed on; buildSkavelStatus applies the "1" and
    // "main" rules to that raw text.
    auto get = [](const char* option) { return uci::GetLast(kSkavel, "main", option).first; };
    // The package check never fails.
    return buildSkavelStatus(pkg::CheckAppIsInstalled(kSkavel), get("enabled"), get("role"), get("set_ip"),
                             get("check_ip"), get("check_url"), get("check_url_timeout"));
  }
};

class DefaultSpeedLimitReader final : public SpeedLimitReader {
 public:
  Result<policystore::SpeedLimitStatus> ReadSpeedLimitStatus(const Context&) override {
    // The eqos package check runs on every call, and its answer is handed to policystore, which
    // fills in the rest of the status.
    return policystore::ReadSpeedLimitStatus(pkg::CheckAppIsInstalled("luci-app-eqos"));
  }
};

class DefaultLanDhcpStateReader final : public LanDhcpStateReader {
 public:
  // The context is dropped, because dhcp::LoadLanState is called without one.
  Result<dhcp::LanDhcpState> LoadLanState(const Context&) override { return dhcp::LoadLanState(); }
};

class DefaultRateLimitProviderChecks final : public RateLimitProviderChecks {
 public:
  // The environment is stored once, so the preference lookup and both provider checks are always
  // judged against the same env.
  explicit DefaultRateLimitProviderChecks(ratelimit::ProviderEnv env) : env_(std::move(env)) {}
  std::string EffectiveProvider() override {
    // The provider in force is resolved on each call from the router's preference file, so a
    // change to that file shows on the next request.
    return ratelimit::effectiveRateLimitProvider(ratelimit::kRateLimitProviderFile, env_);
  }
  ratelimit::ProviderCheck NativeCapability(const Context& ctx) override {
    return ratelimit::nativeProviderCapability(ctx, env_);
  }
  ratelimit::ProviderCheck BandixAvailability(const Context& ctx) override {
    return ratelimit::bandixProviderAvailability(ctx, env_);
  }

 private:
  // This is shared by all three checks and never changes after construction.
  const ratelimit::ProviderEnv env_;
};

}  // namespace

std::shared_ptr<SkavelReader> NewDefaultSkavelReader() { return std::make_shared<DefaultSkavelReader>(); }
std::shared_ptr<SpeedLimitReader> NewDefaultSpeedLimitReader() { return std::make_shared<DefaultSpeedLimitReader>(); }
std::shared_ptr<LanDhcpStateReader> NewDefaultLanDhcpStateReader() {
  return std::make_shared<DefaultLanDhcpStateReader>();
}
std::shared_ptr<RateLimitProviderChecks> NewDefaultRateLimitProviderChecks(ratelimit::ProviderEnv env) {
  return std::make_shared<DefaultRateLimitProviderChecks>(std::move(env));
}

}  // namespace tl::lancontrol
