// eqos as the rate-limit provider: one "device" section per limited IPv4
// address in the eqos package (the section format of
// policystore/device_restriction.h), and the runtime inspector that tells
// whether eqos has its queues on the LAN bridge and whether flow offloading
// may bypass them.
//
//   eqosRateLimitProvider eqos(policystore::deviceRestrictionConfigDir(),
//                              std::make_shared<systemRateLimitRuntimeInspector>());
//   Status s = eqos.Apply(ctx, target, {.enabled = true, .upload_speed = 10, .download_speed = 50});
//
// The provider takes no lock: it must be called under the "eqos" package
// lock, which its callers hold from before their read through the reload
// (the device policy module from its backup through its write, a group batch
// for the whole batch).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "policystore/device_restriction.h"
#include "ratelimit/rate_limit.h"

namespace tl::ratelimit {

class rateLimitRuntimeInspector {
 public:
  virtual ~rateLimitRuntimeInspector() = default;
  // eqos running with its queueing disciplines on br-lan (the address is not
  // consulted: the check is for the whole bridge).
  virtual Result<bool> Loaded(const Context& ctx, const std::string& ip) = 0;
  // "risk" when flow offloading (software or hardware) is on, "compatible"
  // otherwise; an unreadable firewall configuration is an error ("unknown").
  virtual Result<std::string> Offload(const Context& ctx) = 0;
};

// One program run by the inspector: its standard output and error together,
// and the run's error (a non-zero exit included).
struct RuntimeRunResult {
  std::string output;
  Status status;
};
using RuntimeRun = std::function<RuntimeRunResult(const Context& ctx, const std::string& program,
                                                  const std::vector<std::string>& args)>;
// Argv, no shell; the context ends the run (eqos_provider_system.cpp).
RuntimeRunResult systemRateLimitRuntimeRun(const Context& ctx, const std::string& program,
                                           const std::vector<std::string>& args);

// Loaded: "/etc/init.d/eqos running" failing answers false (no error); then
// "tc qdisc show dev br-lan" (its failure is the error); true when the
// listing names "htb" or "ingress", in any case. Offload: "@defaults[0]"'s
// last "flow_offloading" or "flow_offloading_hw" is exactly "1", read from a
// private tree of the configuration directory ("" for uci::ConfigDir()).
// The programs run through `run` (null: systemRateLimitRuntimeRun).
class systemRateLimitRuntimeInspector final : public rateLimitRuntimeInspector {
 public:
  explicit systemRateLimitRuntimeInspector(std::string config_dir = "", RuntimeRun run = nullptr)
      : config_dir_(std::move(config_dir)), run_(run ? std::move(run) : RuntimeRun(systemRateLimitRuntimeRun)) {}
  Result<bool> Loaded(const Context& ctx, const std::string& ip) override;
  Result<std::string> Offload(const Context& ctx) override;

 private:
  const std::string config_dir_;
  const RuntimeRun run_;
};

class eqosRateLimitProvider final : public RateLimitProvider {
 public:
  // runtime may be null: nothing is then loaded or verified. restrictions
  // commits and announces "eqos" (null: the system's).
  eqosRateLimitProvider(std::string config_dir, std::shared_ptr<rateLimitRuntimeInspector> runtime,
                        std::shared_ptr<policystore::DeviceRestrictionSystem> restrictions = nullptr)
      : config_dir_(std::move(config_dir)),
        runtime_(std::move(runtime)),
        restrictions_(restrictions ? std::move(restrictions) : policystore::NewSystemDeviceRestrictionSystem()) {}

  // An enabled policy is written for the stable address (the section
  // "tessalune_speed_<hash>"); a disabled one removes every section of the
  // current and of the reserved address, so no limit filed under either
  // survives. "rate limit IPv4 address is unavailable" without an address.
  // Then "eqos" is committed and announced (the restrictions' ApplyConfigs);
  // nothing is reloaded after a failed write.
  Status Apply(const Context& ctx, rateLimitTarget target, const models::DeviceSpeedPolicy& policy) override;
  std::string IdentityKind() const override { return "ipv4"; }
  // The first of the current and the reserved address that has a section
  // gives the policy (configured); loaded and verified only when configured
  // and the queues are in place; runtime failures read as not loaded and
  // offload "unknown". A read error of the eqos package is returned.
  Result<rateLimitProviderObservation> Inspect(const Context& ctx, rateLimitTarget target) override;
  std::string Name() const override { return "eqos"; }
  bool SupportsIPv6() const override { return false; }

 private:
  const std::string config_dir_;
  const std::shared_ptr<rateLimitRuntimeInspector> runtime_;
  const std::shared_ptr<policystore::DeviceRestrictionSystem> restrictions_;
};

}  // namespace tl::ratelimit
