/*
 * Answers, for one device, which provider enforces its speed limit and how far that limit is
 * really in effect, and passes limit changes on to that provider. RateLimitModule picks the
 * provider by name on every call, resolves the device's route through the gateway resolver, and
 * then asks the provider or gives it the change. buildRateLimitEnforcement turns the provider's
 * observation, the target's address and the route into one report. The file also holds the
 * process-wide mutexes that keep writes of the provider preference file, and changes of the
 * provider in force, one at a time.
 */
#include "ratelimit/rate_limit.h"

#include <mutex>

#include "core/atomic_file.h"
#include "core/no_destroy.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "gateway/gateway_catalogue.h"
#include "gateway/gateway_policy.h"
#include "gateway/gateway_store.h"
#include "json/record.h"
#include "logger/logger.h"
#include "net/address.h"
#include "policystore/device_restriction.h"
#include "ratelimit/bandix_api.h"
#include "ratelimit/native_api.h"
#include "ratelimit/eqos_provider.h"
#include "ratelimit/provider_preference.h"

namespace tl::ratelimit {
namespace {

// rateLimitSpeedUnobserved matches these two reasons to recognise reports that Inspect made
// without a provider observation.
constexpr std::string_view kReasonProviderUnavailable = "provider_unavailable";
constexpr std::string_view kReasonRouteUnavailable = "route_unavailable";

// Before a route is known: nothing is local.
rateLimitRoute UnresolvedRoute() { return {.TargetID = "unknown", .Kind = "", .Gateway = "", .Local = false}; }

// A MAC-keyed provider's device counts as stable by its identity, so it needs no address
// reservation.
bool StableState(std::string_view s) { return s == "stable" || s == "stable_identity"; }

}  // namespace

Result<rateLimitRoute> gatewayRateLimitRouteResolver::Resolve(const Context& ctx, std::string_view mac) {
  // A missing gateway module or store is an error, which Inspect turns into the
  // "route_unavailable" report.
  if (gateway_ == nullptr || !gateway_->store()) return Fail("gateway policy is unavailable");
  Result<gateway::gatewayPolicySnapshot> snap = gateway_->store()->ReadState(ctx);
  if (!snap) return Fail(snap.error());
  const gateway::GatewayTargetIndex index = gateway::buildGatewayTargetIndex(*snap);
  // A MAC that does not normalise matches no host: the device follows the
  // default, never a stranger's entry.
  rateLimitRoute route;
  // A MAC with no DHCP host gives the "default" target, so the device follows the default gateway.
  route.TargetID = gateway::gatewayDeviceTarget(index, *snap, mac);
  route.Gateway = gateway::gatewayTargetEffectiveGateway(route.TargetID, index, *snap);
  auto it = index.targets.find(route.TargetID);
  route.Kind = it == index.targets.end() ? "unknown" : it->second.Public.kind;
  // An empty gateway is never local, even if the LAN address were also empty.
  route.Local = !route.Gateway.empty() && route.Gateway == snap->LAN.LanAddr;
  return route;
}

std::string stableRateLimitIPv4(const rateLimitTarget& target) {
  std::optional<net::IPAddress> cur = net::ParseIPAddress(TrimSpace(target.CurrentIPv4));
  std::optional<net::IPAddress> res = net::ParseIPAddress(TrimSpace(target.ReservedIP));
  // The current address must already be plain IPv4, and both strings must parse after trimming.
  if (!cur || !res || cur->family != 4) return "";
  // The reserved address is unmapped before the comparison, so its IPv4-mapped IPv6 form matches
  // the same IPv4 current address.
  net::IPAddress reserved = res->Unmap();
  if (reserved.family != 4 || reserved.bytes != cur->bytes) return "";
  return cur->String();
}

RateLimitEnforcement unavailableRateLimitEnforcement(std::string reason) {
  return {.provider = "none",
          .executionNode = "unknown",
          .state = "unavailable",
          .reason = std::move(reason),
          .addressState = "missing",
          .ipv6State = "unknown",
          .offloadState = "unknown"};
}

bool rateLimitSpeedUnobserved(const RateLimitEnforcement& report) {
  return report.state == "unavailable" &&
         (report.reason == kReasonProviderUnavailable || report.reason == kReasonRouteUnavailable);
}

RateLimitEnforcement buildRateLimitEnforcement(const RateLimitProvider& provider, const rateLimitTarget& target,
                                               const rateLimitProviderObservation& obs, SysTime now) {
  RateLimitEnforcement r;
  const std::string kind = provider.IdentityKind();
  // A "mac" provider with a MAC is "stable_identity" whatever the addresses are. Otherwise an IPv4
  // that equals the reservation is "stable", an unreserved IPv4 is "current_only", and no IPv4 is
  // "missing".
  if (kind == "mac" && !target.MAC.empty()) {
    r.addressState = "stable_identity";
  } else if (!stableRateLimitIPv4(target).empty()) {
    r.addressState = "stable";
  } else if (!target.CurrentIPv4.empty()) {
    r.addressState = "current_only";
  } else {
    r.addressState = "missing";
  }
  const bool local = target.Route.Local;
  const bool stable = StableState(r.addressState);
  r.canApply = local && stable;
  r.provider = provider.Name();
  r.targetId = target.Route.TargetID;
  r.gateway = target.Route.Gateway;
  r.executionNode = local ? "local" : "remote";
  r.configured = obs.Configured;
  r.loaded = obs.Loaded;
  r.verified = obs.Verified;
  r.offloadState = obs.Offload;
  r.ipv4 = target.CurrentIPv4;
  r.observedAt = FormatUTCSeconds(now);
  // The IPv6 support check comes first, so a "mac" provider without IPv6 support still reports
  // "unsupported".
  if (target.HasIPv6 && !provider.SupportsIPv6()) {
    r.ipv6State = "unsupported";
    r.warnings.push_back("ipv6_not_limited");
  } else if (target.HasIPv6 && kind == "mac") {
    r.ipv6State = "covered";
  } else {
    r.ipv6State = "not_present";
  }
  if (obs.Offload == "risk") r.warnings.push_back("flow_offload_may_bypass_limit");
  // "Not stable" is an address that may change ("current_only", "missing"):
  // a MAC-keyed provider's device is stable by its identity.
  if (obs.Configured && !local) {
    r.state = "configured_wrong_node", r.reason = "execution_node_unavailable";
  } else if (obs.Configured && !stable) {
    r.state = "configured_unstable", r.reason = "address_reservation_required";
  } else if (obs.Verified) {
    r.state = "verified";
  } else if (obs.Loaded) {
    r.state = "loaded_unverified", r.reason = "runtime_effect_unverified";
  } else if (obs.Configured) {
    r.state = "configured_not_loaded", r.reason = "provider_not_loaded";
  } else if (!local) {
    r.state = "unavailable", r.reason = "execution_node_unavailable";
  } else if (stable) {
    r.state = "ready";
  } else {
    r.state = "needs_address_reservation", r.reason = "address_reservation_required";
  }
  return r;
}

void RateLimitModule::Register(std::shared_ptr<RateLimitProvider> provider) {
  // A provider with the same Name replaces the one registered before it.
  if (provider) providers_[provider->Name()] = std::move(provider);
}

std::shared_ptr<RateLimitProvider> RateLimitModule::provider(const Context& ctx) const {
  // Without a selector, or when it gives blanks, the eqos name is used; an unregistered name gives
  // null.
  std::string name = selected_ ? std::string(TrimSpace(selected_(ctx))) : "";
  if (name.empty()) name = kProviderEqos;
  auto it = providers_.find(name);
  return it == providers_.end() ? nullptr : it->second;
}

Result<RateLimitInspection> RateLimitModule::Inspect(const Context& ctx, rateLimitTarget target) const {
  std::shared_ptr<RateLimitProvider> p = provider(ctx);
  // This is a successful reply with a default policy, so callers can show the device as
  // unlimited-by-unknown rather than fail.
  if (!p) return RateLimitInspection{{}, unavailableRateLimitEnforcement(std::string(kReasonProviderUnavailable))};
  // Any route the caller put in the target is discarded. Without a resolver the report sees the
  // unresolved route, which is never local.
  target.Route = UnresolvedRoute();
  if (routes_) {
    Result<rateLimitRoute> route = routes_->Resolve(ctx, target.MAC);
    if (!route) return RateLimitInspection{{}, unavailableRateLimitEnforcement(std::string(kReasonRouteUnavailable))};
    target.Route = std::move(*route);
  }
  Result<rateLimitProviderObservation> obs = p->Inspect(ctx, target);
  // Unlike a route failure, a provider failure is returned as an error.
  if (!obs) return Fail(obs.error());
  return RateLimitInspection{
      {.enabled = obs->Policy.enabled,
       .upload_speed = obs->Policy.upload_speed,
       .download_speed = obs->Policy.download_speed},
      buildRateLimitEnforcement(*p, target, *obs, clock_.Now())};
}

Status RateLimitModule::Apply(const Context& ctx, rateLimitTarget target,
                              const models::DeviceSpeedPolicy& policy) const {
  std::shared_ptr<RateLimitProvider> p = provider(ctx);
  if (!p) return Fail("rate limit provider is unavailable");
  // Without a resolver, the route the caller put in the target is used as it is.
  if (routes_) {
    Result<rateLimitRoute> route = routes_->Resolve(ctx, target.MAC);
    if (route) {
      target.Route = std::move(*route);
    } else if (policy.enabled) {
      return Fail(route.error());
    } else {
      // Lifting a limit never waits for a readable route.
      logger::ServiceLog().Warnln("rate limit route unavailable, lifting the limit anyway, err=", route.error());
      target.Route = UnresolvedRoute();
    }
  }
  if (policy.enabled) {
    // Only enabling is checked; a disabled policy reaches the provider whatever the route and
    // address.
    if (!target.Route.Local) {
      return Fail(models::MakePolicyError("execution_node_unavailable", std::string(kExecutionNodeUnavailableMessage)));
    }
    // "mac" providers skip the reservation check, which matches the "stable_identity" state in the
    // report.
    if (p->IdentityKind() == "ipv4" && stableRateLimitIPv4(target).empty()) {
      return Fail(
          models::MakePolicyError("address_reservation_required", std::string(kAddressReservationRequiredMessage)));
    }
  }
  return p->Apply(ctx, std::move(target), policy);
}

std::unique_ptr<RateLimitModule> NewRateLimitModule(std::shared_ptr<RateLimitProvider> provider,
                                                    std::shared_ptr<RateLimitRouteResolver> resolver, Clock clock) {
  auto m = std::make_unique<RateLimitModule>(std::move(resolver), std::move(clock));
  const std::string name = provider ? provider->Name() : "";
  m->Register(std::move(provider));
  // The name is captured once, at construction. A null provider gives "", which falls back to
  // eqos; eqos is unregistered here, so provider() returns null.
  m->SetSelection([name](const Context&) { return name; });
  return m;
}

std::unique_ptr<RateLimitModule> NewDefaultRateLimitModule(gateway::GatewayPolicyModule* gateway) {
  auto m = NewRateLimitModule(
      std::make_shared<eqosRateLimitProvider>(policystore::deviceRestrictionConfigDir(),
                                              std::make_shared<systemRateLimitRuntimeInspector>()),
      std::make_shared<gatewayRateLimitRouteResolver>(gateway));
  m->Register(NewBandixRateLimitProvider(defaultBandixBaseURL()));
  m->Register(NewNativeRateLimitProvider(kNativeBaseURL));
  // This replaces the selection NewRateLimitModule set, so the preference file is read on every
  // call and chooses among the three providers registered here.
  m->SetSelection([](const Context&) { return effectiveRateLimitProvider(kRateLimitProviderFile); });
  return m;
}

namespace {
std::mutex& PreferenceMutex() {
  // A function-local static, created on first use, shared by the writer and
  // lockRateLimitProviderPreference.
  static NoDestroy<std::mutex> mu;
  return mu.value;
}
}  // namespace

Status writeRateLimitProviderPreference(const std::string& path, std::string_view name) {
  // The name is checked before the lock is taken, so a refused name never waits on the mutex.
  if (name != kProviderEqos && name != kProviderBandix && name != kProviderNative) {
    return Fail("unsupported rate limit provider");
  }
  // Every writer of the file (settings, migration) comes here, and the
  // settings' restore holds the same mutex: one write at a time, each
  // replacing the file whole.
  std::lock_guard l(PreferenceMutex());
  return WriteFileAtomic(path, std::string(name) + "\n");
}

// The returned lock is already held and releases the mutex when it goes out of scope.
std::unique_lock<std::mutex> lockRateLimitProviderPreference() { return std::unique_lock(PreferenceMutex()); }

// This is a separate mutex from the preference file's, so holding it does not block the file's own
// writes.
std::mutex& rateLimitProviderChangeMutex() {
  static NoDestroy<std::mutex> mu;
  return mu.value;
}

}  // namespace tl::ratelimit
