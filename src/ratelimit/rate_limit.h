// One device's speed limit through the rate-limit provider in force, and how
// far that limit is really in effect (`RateLimitEnforcement`). The provider
// in force is decided on every call from the preference file and the
// router's checks; the device's route (which gateway carries its traffic)
// comes from the gateway policy snapshot, also read on every call.
//
//   std::unique_ptr<RateLimitModule> m = ratelimit::NewDefaultRateLimitModule(&gateway);
//   Result<RateLimitInspection> r = m->Inspect(ctx, {.MAC = "AA:BB:CC:DD:EE:FF", .CurrentIPv4 = "192.168.1.20"});
//   Status s = m->Apply(ctx, target, {.enabled = true, .upload_speed = 10, .download_speed = 50});
//
// The module keeps no state a call changes and takes no lock. Providers that
// write UCI configuration (eqos) must be called under that package's lock,
// which the callers hold (device policy module, group batch).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "json/json.h"
#include "models/device_policy.h"

namespace tl::gateway {
class GatewayPolicyModule;
}

namespace tl::ratelimit {

// Where a device's internet traffic passes.
struct rateLimitRoute {
  std::string TargetID;  // gateway target id, "default" or "unknown"
  std::string Kind;      // the target's kind, or "unknown"
  std::string Gateway;   // effective gateway handed to the device
  bool Local = false;    // that gateway is this router's LAN address
  bool operator==(const rateLimitRoute&) const = default;
};

// The device as callers describe it; the module fills Route in its copy.
struct rateLimitTarget {
  std::string DeviceID;
  std::string MAC;
  std::string DisplayName;
  std::string CurrentIPv4;
  std::string ReservedIP;
  bool HasIPv6 = false;
  rateLimitRoute Route;
};

// One provider's view of one device.
struct rateLimitProviderObservation {
  models::DeviceSpeedPolicy Policy;
  bool Configured = false;
  bool Loaded = false;
  bool Verified = false;
  std::string Offload = "unknown";  // "risk", "compatible" or "unknown"
};

// "rateLimit" of a device policy (a record of the device policy replies).
using models::RateLimitEnforcement;

class RateLimitProvider {
 public:
  virtual ~RateLimitProvider() = default;
  // Enforces policy for the device, or removes its limit when disabled.
  virtual Status Apply(const Context& ctx, rateLimitTarget target, const models::DeviceSpeedPolicy& policy) = 0;
  // "ipv4" or "mac".
  virtual std::string IdentityKind() const = 0;
  virtual Result<rateLimitProviderObservation> Inspect(const Context& ctx, rateLimitTarget target) = 0;
  virtual std::string Name() const = 0;
  virtual bool SupportsIPv6() const = 0;
};

class RateLimitRouteResolver {
 public:
  virtual ~RateLimitRouteResolver() = default;
  virtual Result<rateLimitRoute> Resolve(const Context& ctx, std::string_view mac) = 0;
};

// Over the gateway module's store: the first DHCP host of the MAC (both
// normalised; a MAC that does not normalise matches no host) gives its tag's
// target, no host "default"; the target's effective gateway; local when it
// is the LAN address. The gateway module may be null ("gateway policy is
// unavailable").
class gatewayRateLimitRouteResolver final : public RateLimitRouteResolver {
 public:
  explicit gatewayRateLimitRouteResolver(gateway::GatewayPolicyModule* gateway) : gateway_(gateway) {}
  Result<rateLimitRoute> Resolve(const Context& ctx, std::string_view mac) override;

 private:
  gateway::GatewayPolicyModule* const gateway_;
};

struct RateLimitInspection {
  models::DeviceSpeedPolicy policy;
  RateLimitEnforcement enforcement;
};

class RateLimitModule {
 public:
  // The name of the provider in force, for the request's context.
  using Selector = std::function<std::string(const Context&)>;

  // routes may be null (the caller's route is used); clock reads "observedAt".
  RateLimitModule(std::shared_ptr<RateLimitRouteResolver> routes, Clock clock = {})
      : routes_(std::move(routes)), clock_(std::move(clock)) {}

  // Registers the provider under its Name (a null one is ignored).
  void Register(std::shared_ptr<RateLimitProvider> provider);
  void SetSelection(Selector selected) { selected_ = std::move(selected); }

  // The selection's name, trimmed ("" or no selection: "eqos"), looked up
  // among the registered providers; null when it is not registered.
  std::shared_ptr<RateLimitProvider> provider(const Context& ctx) const;

  // No provider or no route: a zero policy and the "unavailable" report, no
  // error. A provider's error is returned.
  Result<RateLimitInspection> Inspect(const Context& ctx, rateLimitTarget target) const;

  // "rate limit provider is unavailable" without a provider. An enabled
  // policy is refused (PolicyError) on a remote route and, for an "ipv4"
  // provider, without a stable address; a resolver error is returned. A
  // disabled one is never refused: when the route cannot be resolved it is
  // logged and the provider gets the unresolved route, so a broken DHCP
  // configuration never keeps a device throttled.
  Status Apply(const Context& ctx, rateLimitTarget target, const models::DeviceSpeedPolicy& policy) const;

 private:
  std::map<std::string, std::shared_ptr<RateLimitProvider>> providers_;
  Selector selected_;
  const std::shared_ptr<RateLimitRouteResolver> routes_;
  const Clock clock_;
};

inline constexpr std::string_view kExecutionNodeUnavailableMessage =
    "设备当前不通过本机上网，请在实际执行上网的网关上设置限速";
inline constexpr std::string_view kAddressReservationRequiredMessage = "请先为设备预留当前 IPv4 地址，再启用限速";

// provider registered (when not null), selection naming it ("" for none).
std::unique_ptr<RateLimitModule> NewRateLimitModule(std::shared_ptr<RateLimitProvider> provider,
                                                    std::shared_ptr<RateLimitRouteResolver> resolver,
                                                    Clock clock = {});
// The system's: eqos on deviceRestrictionConfigDir() with the system runtime
// inspector, the route resolver on gateway, the selection
// effectiveRateLimitProvider of the preference file. Registered: eqos and
// bandix (on the port of /etc/config/bandix as it stands at start-up).
std::unique_ptr<RateLimitModule> NewDefaultRateLimitModule(gateway::GatewayPolicyModule* gateway);

// CurrentIPv4 and ReservedIP, trimmed, both IPv4 (no IPv6, no mapped form)
// and the same address: that address in dotted form; else "".
std::string stableRateLimitIPv4(const rateLimitTarget& target);

// The report of a provider for a target with its route.
RateLimitEnforcement buildRateLimitEnforcement(const RateLimitProvider& provider, const rateLimitTarget& target,
                                               const rateLimitProviderObservation& obs, SysTime now);
// Provider "none", state "unavailable" with the reason.
RateLimitEnforcement unavailableRateLimitEnforcement(std::string reason);
// Whether Inspect gave this report without asking a provider (none in force,
// or the route could not be resolved): the speed beside it is the zero
// policy, not what the provider holds for the device.
bool rateLimitSpeedUnobserved(const RateLimitEnforcement& report);

// Refuses any name but "eqos", "bandix" and "tessalune-native" ("unsupported
// rate limit provider"); writes the name and a line feed through the atomic
// writer (the file is replaced whole or not at all) under the one
// process-wide mutex of the file, held only for the write.
Status writeRateLimitProviderPreference(const std::string& path, std::string_view name);
// The same mutex, for a writer that puts the file back some other way (a
// snapshot restore): held, no other write of the file runs. A leaf lock:
// hold it only around that file's own write, never while calling out.
std::unique_lock<std::mutex> lockRateLimitProviderPreference();

// Serialises the changes of the provider in force. The migration and the
// settings apply each read the provider, check it and write it (or put it
// back) as one step; each holds this from right after its own mutex to its
// reply, before any package lock, so neither undoes the other's switch.
std::mutex& rateLimitProviderChangeMutex();

}  // namespace tl::ratelimit
